// The transcript items of a chat: what the timeline draws and what is stored
// as the chat's `items` (chat_save_items / chat_load), tagged by `kind`.

export interface UserAttachment {
  key: string;
  name: string;
  kind: 'image' | 'text';
  thumb?: string;
  full?: string;
}

export interface FileChange {
  path: string;
  added: number;
  removed: number;
}

export interface PlanEntry {
  id: string;
  part: string;
  status: 'open' | 'done' | 'blocked';
  note: string;
}

export interface Brief {
  goal: string;
  location: string;
  doneWhen: string[];
  assumptions: string[];
}

export interface QuestionOption {
  label: string;
  description?: string;
}

export type NoteTone = 'muted' | 'danger' | 'warning';

export type Item =
  | { kind: 'user'; text: string; context?: string; attachments?: UserAttachment[]; steered?: true }
  | { kind: 'assistant'; text: string; streaming: boolean }
  | { kind: 'tool'; id: string; name: string; summary: string; ok: boolean | null }
  | {
      kind: 'approval';
      requestId: string;
      tool: string;
      title: string;
      path: string;
      before?: string;
      after?: string;
      answer: 'allow' | 'deny' | null;
    }
  | { kind: 'question'; requestId: string; question: string; options: QuestionOption[]; answer: string | null }
  | { kind: 'brief'; brief: Brief }
  | { kind: 'plan'; items: PlanEntry[] }
  | { kind: 'glance'; before: string | null; after: string; phone: string | null; verdict: string; missing?: string[] }
  | { kind: 'note'; tone: NoteTone; text: string }
  | { kind: 'paused'; text: string }
  | { kind: 'checkpoint'; sha: string; files: FileChange[]; undone: boolean }
  | { kind: 'feedback'; request: string; reply: string; sent: boolean };

export type ItemOf<K extends Item['kind']> = Extract<Item, { kind: K }>;

export const note = (tone: NoteTone, text: string): Item => ({ kind: 'note', tone, text });
