// Where two screens start. The program always starts them at the beginning;
// the design twin of the development server may set these before the first
// screen renders, to open a screen in a later state.
export const screenStart = {
  /** The sign-in screen starts waiting for the browser sign-in. */
  signInWaiting: false,
  /** The onboarding step shown first (0: getting ready). */
  onboardingStep: 0,
};
