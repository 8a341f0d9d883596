// One project's chat, kept outside the component tree: a request goes on (its
// events keep folding in, its save follows the end) while the merchant is on
// the store list, and the project opens again onto it.
import {
  agent,
  channel as openChannel,
  chats,
  type AiFeedback,
  type Attachment,
  type Decision,
  type Head,
  type TurnEvent,
  type TurnOptions,
} from '../bridge/commands';
import { errorText } from '../bridge/protocol';
import { readText, storageKeys, writeText } from '../frame/storage';
import { withContext, type SectionContext } from '../preview/sections';
import { forAgent, forTranscript, type PendingAttachment } from './attachments';
import { note, type Item } from './items';
import { OutgoingTaker, type OutgoingRequest } from './outgoing';
import { answerItem, normalize, reduce } from './reduce';
import { newChatId } from './texts';
import { afterUndo } from './undo';
import { fillPictures, hasWaiting, markForSave, markWaiting } from './waiting';

export interface QueuedMessage {
  id: string;
  text: string;
  attached: PendingAttachment[];
}

/** The commands a chat session calls; the page's are the bridge's. */
export interface ChatCommands {
  send(
    projectId: string,
    chatId: string,
    prompt: string,
    attachments: Attachment[],
    options: TurnOptions,
    onEvent: (e: TurnEvent) => void,
  ): { done: Promise<void>; close: () => void };
  steer(projectId: string, text: string): Promise<boolean>;
  interrupt(projectId: string): Promise<void>;
  approve(requestId: string, decision: Decision): Promise<void>;
  undo(projectId: string, sha: string): Promise<void>;
  feedback(projectId: string, feedback: FeedbackBody): Promise<void>;
  list(projectId: string): Promise<Head[]>;
  /** With `pictures` false each picture is only marked. */
  load(projectId: string, chatId: string, pictures?: boolean): Promise<unknown[] | null>;
  /** A picture still waiting goes as `true`; the stored picture stays in its place. */
  save(projectId: string, chatId: string, items: unknown[]): Promise<void>;
  rename(projectId: string, chatId: string, title: string): Promise<void>;
  remove(projectId: string, chatId: string): Promise<void>;
}

export type FeedbackBody = AiFeedback;

const bridgeCommands: ChatCommands = {
  send: (projectId, chatId, prompt, attachments, options, onEvent) => {
    const ch = openChannel<TurnEvent>(onEvent);
    return { done: agent.send(projectId, chatId, prompt, attachments, options, ch).finally(() => ch.close()), close: () => ch.close() };
  },
  // Looked up at each call: the design twin of the development server puts its
  // own operations into the command table after this module has loaded.
  steer: (...a) => agent.steer(...a),
  interrupt: (...a) => agent.interrupt(...a),
  approve: (...a) => agent.approve(...a),
  undo: (...a) => agent.checkpointUndo(...a),
  feedback: (...a) => agent.feedback(...a),
  list: (...a) => chats.list(...a),
  load: (...a) => chats.load(...a),
  save: (...a) => chats.saveItems(...a),
  rename: (...a) => chats.rename(...a),
  remove: (...a) => chats.remove(...a),
};

export interface ChatState {
  chatId: string;
  items: Item[];
  /** A stored chat is being read; the timeline shows neither welcome nor list meanwhile. */
  loading: boolean;
  busy: boolean;
  startedAt: number;
  heads: Head[];
  queue: QueuedMessage[];
  draft: string;
  pending: PendingAttachment[];
}

export interface SendInput {
  /** The text to send; the draft when absent. */
  text?: string;
  attachments?: PendingAttachment[];
}

export class ChatSession {
  private s: ChatState;
  private readonly listeners = new Set<() => void>();
  private dirty = false;
  private loadToken = 0;
  /** The load whose pictures are on their way: its chat is saved once they are in. */
  private picturesFor: number | null = null;
  private opened = false;
  /** The section the requests are about, set by the workspace. */
  context: SectionContext | null = null;
  /** The options of the next request. */
  options: () => TurnOptions = () => ({ aiModel: 'everyday', aiEffort: 'low', permissions: 'accept_edits' });
  /**
   * Told when the theme changed: a change was committed, or one was undone
   * from the chat (the workspace checks the theme and reads its outline again).
   */
  onCheckpoint: (() => void) | null = null;
  /** Told when a request from outside the chat puts text into the draft. */
  onDraft: (() => void) | null = null;
  readonly outside = new OutgoingTaker();

  constructor(
    readonly projectId: string,
    private readonly commands: ChatCommands = bridgeCommands,
    private readonly now: () => number = Date.now,
  ) {
    this.s = {
      chatId: '',
      items: [],
      loading: false,
      busy: false,
      startedAt: 0,
      heads: [],
      queue: [],
      draft: '',
      pending: [],
    };
  }

  get state(): ChatState {
    return this.s;
  }

  subscribe = (fn: () => void): (() => void) => {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  };

  getState = (): ChatState => this.s;

  private set(patch: Partial<ChatState>, now = false): void {
    this.s = { ...this.s, ...patch };
    this.notify(now);
    if (patch.items !== undefined || patch.busy !== undefined) this.maybeSave();
  }

  private notifying = false;

  /**
   * Tells the listeners, at most once per animation frame in the page: a burst
   * of deltas is drawn once. The state itself is always current. `now` tells
   * them at once: the message field shows the draft, and a field whose value
   * lags a keystroke behind puts the old text back and loses the next key.
   */
  private notify(now = false): void {
    const tell = () => {
      this.notifying = false;
      for (const fn of [...this.listeners]) fn();
    };
    if (now || typeof requestAnimationFrame !== 'function') return tell();
    if (this.notifying) return;
    this.notifying = true;
    requestAnimationFrame(tell);
  }

  private setItems(fn: (items: Item[]) => Item[]): void {
    this.set({ items: fn(this.s.items) });
  }

  /** Opens the project's last chat the first time; later openings find the session as it was. */
  open(): void {
    if (this.opened) {
      this.refreshList();
      return;
    }
    this.opened = true;
    const last = readText(storageKeys.lastChat(this.projectId));
    if (last && /^[a-z0-9-]+$/.test(last)) this.openChat(last);
    else this.newChat();
    this.refreshList();
  }

  refreshList(): void {
    this.commands.list(this.projectId).then(
      (heads) => this.set({ heads: Array.isArray(heads) ? heads : [] }),
      () => this.set({ heads: [] }),
    );
  }

  /**
   * Opens a stored chat. While a request runs nothing is opened: the chat on
   * screen is newer than its file (its request, reply, steps and open cards
   * are saved when the request ends), and no other chat may take its place.
   */
  openChat(chatId: string): void {
    if (this.s.busy) return;
    writeText(storageKeys.lastChat(this.projectId), chatId);
    this.leaveWaiting();
    const token = ++this.loadToken;
    this.set({ chatId, items: [], loading: true, pending: [] });
    // The text first; the pictures (most of a long chat's bytes) after the
    // chat is drawn.
    this.commands.load(this.projectId, chatId, false).then(
      (stored) => {
        if (token !== this.loadToken) return;
        const items = normalize(markWaiting(stored ?? []));
        if (hasWaiting(items)) {
          this.picturesFor = token;
          afterPaint(() => this.loadPictures(chatId, token));
        }
        this.set({ items, loading: false });
      },
      (e: unknown) => {
        if (token === this.loadToken) this.set({ items: [note('danger', errorText(e))], loading: false });
      },
    );
  }

  /** Left before its pictures came, a chat's unsaved changes are saved as they are. */
  private leaveWaiting(): void {
    this.picturesFor = null;
    this.maybeSave();
  }

  private loadPictures(chatId: string, token: number): void {
    this.commands.load(this.projectId, chatId).then(
      (stored) => {
        if (token !== this.loadToken) return;
        this.picturesFor = null;
        this.setItems((items) => fillPictures(items, normalize(stored ?? [])));
      },
      // The pictures stay waiting; saves keep the stored ones in their places.
      (e: unknown) => {
        if (token !== this.loadToken) return;
        this.picturesFor = null;
        this.addNote('danger', errorText(e));
      },
    );
  }

  newChat(): void {
    if (this.s.busy) return;
    const chatId = newChatId();
    writeText(storageKeys.lastChat(this.projectId), chatId);
    this.leaveWaiting();
    this.loadToken++;
    this.set({ chatId, items: [], loading: false, pending: [] });
  }

  setDraft(draft: string): void {
    this.set({ draft }, true);
  }

  setPending(fn: (pending: PendingAttachment[]) => PendingAttachment[]): void {
    this.set({ pending: fn(this.s.pending) });
  }

  addNote(tone: 'muted' | 'danger' | 'warning', text: string): void {
    this.setItems((items) => [...items, note(tone, text)]);
  }

  send(input: SendInput = {}): void {
    const fromDraft = input.text === undefined;
    const attachments = input.attachments ?? (fromDraft ? this.s.pending : []);
    const text = (input.text ?? this.s.draft).trim();
    if (text === '' && attachments.length === 0) return;
    if (fromDraft && !input.attachments) this.set({ draft: '', pending: [] });
    if (this.s.busy) {
      const id = `q${this.now()}${this.s.queue.length}`;
      this.set({ queue: [...this.s.queue, { id, text, attached: attachments }] });
      return;
    }
    this.start(text, attachments);
  }

  private start(text: string, attachments: PendingAttachment[]): void {
    const context = this.context;
    const user: Item = { kind: 'user', text };
    if (context) user.context = context.label;
    if (attachments.length > 0) user.attachments = attachments.map(forTranscript);
    this.dirty = true;
    this.set({ busy: true, startedAt: this.now(), items: [...this.s.items, user] });
    const chatId = this.s.chatId;
    const run = this.commands.send(
      this.projectId,
      chatId,
      withContext(context, text),
      attachments.map(forAgent),
      this.options(),
      (event) => {
        this.setItems((items) => reduce(items, event));
        if (event.type === 'checkpoint') this.onCheckpoint?.();
        if (event.type === 'queued' && Array.isArray(event.texts)) this.givenBack(event.texts);
      },
    );
    run.done
      .catch((e: unknown) => this.addNote('danger', errorText(e)))
      .finally(() => {
        this.set({ busy: false });
        this.refreshList();
        this.next();
      });
  }

  /** After a request: the first queued message, else a request from outside that waited. */
  private next(): void {
    if (this.s.busy) return;
    const [first, ...rest] = this.s.queue;
    if (first) {
      this.set({ queue: rest });
      this.send({ text: first.text, attachments: first.attached });
      return;
    }
    const waiting = this.outside.idle();
    if (waiting !== null) this.send({ text: waiting, attachments: [] });
  }

  takeOutside(request: OutgoingRequest | null): void {
    const what = this.outside.take(request, this.s.busy);
    if (what.send !== undefined) this.send({ text: what.send, attachments: [] });
    if (what.draft !== undefined) {
      this.set({ draft: what.draft });
      this.onDraft?.();
    }
  }

  /**
   * Messages the request took but never read (it stopped or failed first):
   * not sent after all, they wait in the queue, first, for the next request.
   */
  private givenBack(texts: unknown[]): void {
    const back = texts.filter((t): t is string => typeof t === 'string' && t.trim() !== '');
    if (back.length === 0) return;
    let items = this.s.items;
    for (const text of back) {
      let at = -1;
      for (let i = items.length - 1; i >= 0 && at < 0; i--) {
        const item = items[i]!;
        if (item.kind === 'user' && item.steered && item.text === text) at = i;
      }
      if (at >= 0) items = [...items.slice(0, at), ...items.slice(at + 1)];
    }
    const now = this.now();
    const queued = back.map((text, i) => ({ id: `q${now}b${i}`, text, attached: [] }));
    this.set({ items, queue: [...queued, ...this.s.queue] });
  }

  removeQueued(id: string): void {
    this.set({ queue: this.s.queue.filter((q) => q.id !== id) });
  }

  /** Sends a queued message into the running request; rejects when the call fails. */
  async steerQueued(id: string): Promise<void> {
    const q = this.s.queue.find((m) => m.id === id);
    if (!q || q.attached.length > 0) return;
    if (await this.commands.steer(this.projectId, q.text)) {
      this.dirty = true;
      this.set({
        queue: this.s.queue.filter((m) => m.id !== id),
        items: [...this.s.items, { kind: 'user', text: q.text, steered: true }],
      });
    }
  }

  /**
   * Gives a text to the running request, or starts one with it. A text the
   * request refuses (it has taken its messages for the last time) is queued,
   * and goes as the next request.
   */
  async steerOrSend(text: string): Promise<void> {
    if (!this.s.busy) {
      this.send({ text, attachments: [] });
      return;
    }
    if (await this.commands.steer(this.projectId, text)) {
      this.dirty = true;
      this.setItems((items) => [...items, { kind: 'user', text, steered: true }]);
    } else {
      this.send({ text, attachments: [] });
    }
  }

  stop(): void {
    this.commands.interrupt(this.projectId).catch(() => undefined);
  }

  answer(requestId: string, decision: Decision): void {
    const text = typeof decision === 'string' ? decision : decision.answer;
    this.setItems((items) => answerItem(items, requestId, text));
    this.commands.approve(requestId, decision).catch((e: unknown) => this.addNote('danger', errorText(e)));
  }

  undo(sha: string): void {
    this.commands.undo(this.projectId, sha).then(
      () => {
        this.dirty = true;
        this.setItems((items) => afterUndo(items, sha));
        this.onCheckpoint?.();
      },
      (e: unknown) => this.addNote('danger', errorText(e)),
    );
  }

  /** Sends the feedback of the card at `index`; rejects with the error text. */
  async sendFeedback(index: number, reason: string, noteText: string): Promise<void> {
    const item = this.s.items[index];
    if (item?.kind !== 'feedback') return;
    await this.commands.feedback(this.projectId, {
      reason,
      note: noteText.trim(),
      request: item.request,
      reply: item.reply,
      model: this.options().aiModel ?? 'everyday',
    });
    this.dirty = true;
    this.setItems((items) => items.map((i) => (i === item ? { ...item, sent: true } : i)));
  }

  dismissFeedback(index: number): void {
    const item = this.s.items[index];
    if (item?.kind !== 'feedback') return;
    this.dirty = true;
    this.setItems((items) => items.filter((i) => i !== item));
  }

  rename(chatId: string, title: string, before: string): void {
    const t = title.trim();
    if (t === '' || t === before) return;
    this.commands.rename(this.projectId, chatId, t).then(
      () => this.refreshList(),
      () => this.refreshList(),
    );
  }

  remove(chatId: string): void {
    if (this.s.busy) return;
    this.commands.remove(this.projectId, chatId).then(
      () => {
        if (chatId === this.s.chatId) this.newChat();
        this.refreshList();
      },
      (e: unknown) => {
        this.addNote('danger', errorText(e));
        this.refreshList();
      },
    );
  }

  private maybeSave(): void {
    if (this.s.busy || !this.dirty || this.picturesFor === this.loadToken) return;
    this.dirty = false;
    this.commands.save(this.projectId, this.s.chatId, markForSave(this.s.items)).then(
      () => this.refreshList(),
      () => undefined,
    );
  }
}

/** Runs `fn` once the page has drawn the next frame (at once outside a page). */
function afterPaint(fn: () => void): void {
  if (typeof requestAnimationFrame !== 'function') return void setTimeout(fn, 0);
  requestAnimationFrame(() => setTimeout(fn, 0));
}

const sessions = new Map<string, ChatSession>();

/** The chat session of a project, made once per page. */
export function chatSession(projectId: string): ChatSession {
  let s = sessions.get(projectId);
  if (!s) {
    s = new ChatSession(projectId);
    sessions.set(projectId, s);
  }
  return s;
}
