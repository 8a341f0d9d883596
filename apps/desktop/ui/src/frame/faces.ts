// The faces the first screens draw with: the text's three weights, and the
// serif of the sign-in screen's showcase and of the store list's sketches.
// index.html asks for the same list in a script of its own, as soon as the
// style sheet is in and before the page's script has arrived (faces.test.ts
// keeps the two lists equal).
export const FIRST_FACES = [
  '400 1em "Geist Sans"',
  '500 1em "Geist Sans"',
  '600 1em "Geist Sans"',
  '400 1em "Instrument Serif"',
] as const;
