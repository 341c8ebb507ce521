/// <reference types="vite/client" />

interface ImportMetaEnv {
  readonly VITE_BRISEL_TEST_HOOKS?: string;
}
