import { lazy } from 'react';

// The screens the root chooses between once the first-run answer is in.
// The main layout (and every view it imports) is not needed for the first
// screen a start shows, the first-run or lock screen: it is loaded apart,
// fetched in the background once that screen is up (`preloadMainScreen`).
export { OnboardingFlow as FirstRunScreen } from '../auth/OnboardingFlow';
export { LockScreen } from '../auth/LockScreen';
export { ServerSignIn } from '../auth/ServerSignIn';

const loadMainScreen = () => import('./MainLayout');
export const MainScreen = lazy(() => loadMainScreen().then((m) => ({ default: m.MainLayout })));
export function preloadMainScreen(): void {
  void loadMainScreen();
}
