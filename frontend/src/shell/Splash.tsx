/**
 * Shown until the first-run question is answered. index.html carries the same
 * markup, so the window shows it before the start scripts have run.
 */
export function Splash() {
  return (
    <div className="flex h-screen items-center justify-center bg-bg" data-screen="splash">
      <span className="text-5xl font-extralight tracking-[0.3em] text-muted">BRISEL</span>
    </div>
  );
}
