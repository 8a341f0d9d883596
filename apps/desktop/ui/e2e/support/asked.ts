import type { Model } from './model';

/** Every user message the model was sent so far, as text, oldest first. */
export async function asked(model: Model): Promise<string[]> {
  return (await model.chats()).flatMap((b) =>
    (b.messages as { role: string; content: unknown }[])
      .filter((m) => m.role === 'user')
      .map((m) => (typeof m.content === 'string' ? m.content : JSON.stringify(m.content))),
  );
}
