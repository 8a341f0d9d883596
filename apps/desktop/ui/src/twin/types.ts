// The twin's areas, typed by the bridge's own command table: every exported
// group of operations of bridge/commands.ts is an area, and a twin area must
// have exactly its operations with their signatures. A command added to the
// table, or one whose arguments or result change, fails the type check here
// until the twin follows.
import type * as commands from '../bridge/commands';

type Table = typeof commands;

/** The names of the table's areas (its exported objects of operations). */
export type AreaName = {
  [K in keyof Table]: Table[K] extends (...args: never[]) => unknown ? never : Table[K] extends object ? K : never;
}[keyof Table];

export type Areas = { [K in AreaName]: Table[K] };

/** Some operations of one area, exactly as the table declares them. */
export type Ops<A extends AreaName, K extends keyof Areas[A]> = Pick<Areas[A], K>;
