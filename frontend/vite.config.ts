import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";

// The build output is embedded into the program; the window host serves it
// from its own scheme, so every path is absolute from the root.
export default defineConfig({
  plugins: [react()],
  base: "/",
  clearScreen: false,
  server: { port: 1420, strictPort: true },
  build: {
    target: "es2021",
    sourcemap: false,
    // Inline assets would need 'unsafe-inline' or data: scripts.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
  },
});
