/** A failure told above a view's content. */
export function ViewError({ text }: { text: string }) {
  return (
    <p className="notice notice-danger view-error" role="alert">
      {text}
    </p>
  );
}
