import { defineConfig } from 'vite';
import { svelte } from '@sveltejs/vite-plugin-svelte';

// One HTML, one script bundle and one style sheet: the program embeds the build
// output and serves it from its own scheme.
export default defineConfig({
  plugins: [svelte()],
  base: '/',
  build: {
    outDir: 'dist',
    assetsDir: 'assets',
    cssCodeSplit: false,
    modulePreload: false,
    reportCompressedSize: false,
    target: 'safari16',
  },
  server: { port: 1420, strictPort: true },
  test: { include: ['tests/**/*.test.js'] },
});
