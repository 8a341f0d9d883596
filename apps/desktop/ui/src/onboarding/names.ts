// The project's name: the folder name on this computer.

const VALID = /^[a-z0-9][a-z0-9-]{0,62}$/;

/** What the name field keeps of what was typed: lower case, each run of white space one dash. */
export function typedName(text: string): string {
  return text.toLowerCase().replace(/\s+/g, '-');
}

export function isValidName(name: string): boolean {
  return VALID.test(name);
}
