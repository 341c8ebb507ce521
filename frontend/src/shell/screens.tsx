// The screens the root chooses between once the first-run answer is in.
export { OnboardingFlow as FirstRunScreen } from '../auth/OnboardingFlow';
export { LockScreen } from '../auth/LockScreen';
export { MainLayout as MainScreen } from './MainLayout';
export { ServerSignIn } from '../auth/ServerSignIn';
