import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';

// The build output (dist/) is compiled into the program as its asset table and
// served under a strict content security policy: no inline scripts, fonts only
// from 'self'. So nothing is inlined as a data: URL and no inline preload
// helper is emitted.
//
// `vite build --mode design` (npm run build:design) makes the design build
// into dist-design/: the same page with the design twin, which answers with
// sample data in an ordinary browser, as the development server does. The
// program's build leaves the twin out (src/frame/boot.ts decides by the mode).
export default defineConfig(({ mode }) => ({
  plugins: [react()],
  base: '/',
  build: {
    outDir: mode === 'design' ? 'dist-design' : 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    cssCodeSplit: true,
    sourcemap: false,
    target: 'es2022',
    rollupOptions: {
      output: {
        // One module script for the start page and one for the workspace,
        // which is loaded on demand (src/frame/screens.tsx), each with its
        // style sheet: the start page's first frame resolves only the rules
        // of the screens before the workspace, and the workspace's sheet
        // arrives with its script, before it shows.
        entryFileNames: 'assets/index-[hash].js',
        chunkFileNames: 'assets/[name]-[hash].js',
        assetFileNames: (info) =>
          (info.names ?? []).some((n) => n.endsWith('.css')) ? 'assets/index-[hash][extname]' : 'assets/[name]-[hash][extname]',
      },
    },
  },
  server: { host: '127.0.0.1', port: 1420, strictPort: true },
  preview: { host: '127.0.0.1', port: 1421, strictPort: true },
  test: {
    include: ['src/**/*.test.ts', 'src/**/*.test.tsx'],
    environment: 'node',
  },
}));
