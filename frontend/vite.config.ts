import { readFileSync } from 'node:fs';
import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';
import type { Plugin } from 'vite';

// The page is served by the desktop host from its own scheme under a strict
// content-security policy: no inline scripts, no eval. Vite's production output
// already satisfies that (module scripts with `crossorigin`, one style sheet),
// so the build only names the chunks of the command path, which the entry
// imports beside the main module.
const commandPathChunks: Record<string, string> = {
  '/src/lib/host.ts': 'host',
  '/src/lib/connection-store.ts': 'connection-store',
  '/src/lib/toast.tsx': 'toast',
  '/src/lib/invoke.ts': 'invoke',
  '/src/lib/logger.ts': 'logger',
  '/src/version.ts': 'version',
  '/src/lib/auth-store.ts': 'auth-store',
  '/src/lib/tenant-store.ts': 'tenant-store',
};

// The icons that the web manifest names are only needed where the page is
// installed from a browser; the desktop program does not carry them.
function installableWebIcons(mode: string): Plugin {
  return {
    name: 'brisel-web-icons',
    apply: 'build',
    generateBundle() {
      if (mode !== 'web') return;
      for (const fileName of ['icon-192.png', 'icon-512.png']) {
        this.emitFile({ type: 'asset', fileName, source: readFileSync(new URL(`web/${fileName}`, import.meta.url)) });
      }
    },
  };
}

export default defineConfig(({ mode }) => ({
  plugins: [react(), installableWebIcons(mode)],
  base: '/',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    sourcemap: false,
    rollupOptions: {
      output: {
        manualChunks(id, { getModuleInfo }) {
          const normalized = id.replace(/\\/g, '/');
          // The texts the first screens do not show, in one chunk of their own
          // that comes with the main layout (or the customer portal).
          const viewTexts = (path: string) => path.replace(/\\/g, '/').endsWith('/src/i18n/view-texts.ts');
          if (viewTexts(normalized) || (normalized.endsWith('.json') && getModuleInfo(id)?.importers.some(viewTexts))) return 'view-texts';
          for (const [suffix, name] of Object.entries(commandPathChunks)) {
            if (normalized.endsWith(suffix)) return name;
          }
          // Vite's loader of lazy chunks stays with the start-up code, never in a lazy chunk.
          if (normalized.includes('vite/preload-helper')) return 'vendor';
          // The areas' wrappers, in one chunk beside the command bridge.
          if (/\/src\/[^/]+\/api\.ts$/.test(normalized)) return 'command-api';
          if (normalized.includes('/node_modules/')) {
            if (/\/node_modules\/(react|react-dom|scheduler)\//.test(normalized)) return 'react';
            if (/\/node_modules\/(i18next|react-i18next)\//.test(normalized)) return 'i18n';
            if (normalized.includes('/node_modules/lucide-react/')) return 'icons';
            // Only the settings view draws QR codes; it loads with that view.
            if (/\/node_modules\/(qrcode|dijkstrajs)\//.test(normalized)) return 'qrcode';
            // Argon2id and the hashes of server mode come with its key work, loaded on demand;
            // in the shared vendor chunk they would load before every first screen.
            if (normalized.includes('/node_modules/hash-wasm/')) return 'hash-wasm';
            // The export's workbook and PDF writers load only when their format is chosen.
            if (normalized.includes('/node_modules/exceljs/')) return 'exceljs';
            if (/\/node_modules\/(jspdf|jspdf-autotable|fflate|fast-png|iobuffer|pako)\//.test(normalized)) return 'pdf';
            // What the PDF writer itself loads on demand, in chunks of their own.
            if (/\/node_modules\/(@babel\/runtime|canvg|core-js|dompurify|html2canvas|raf|rgbcolor|stackblur-canvas|svg-pathdata|performance-now|css-line-break|text-segmentation|utrie|base64-arraybuffer)\//.test(normalized)) return undefined;
            return 'vendor';
          }
          return undefined;
        },
      },
    },
  },
  server: { port: 1420, strictPort: true },
  test: {
    environment: 'jsdom',
    setupFiles: ['src/testing/all-texts.ts'],
    include: ['src/**/*.test.{ts,tsx}'],
    restoreMocks: true,
    // The suite shares a small machine with the native build and the window
    // tests; rendering-heavy tests can take seconds when the cores are busy.
    testTimeout: 30000,
  },
}));
