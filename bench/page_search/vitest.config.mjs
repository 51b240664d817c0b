// The search box's list work at a library's size, run by bench/search_keys.sh.
import { fileURLToPath } from 'node:url';

export default {
  root: fileURLToPath(new URL('.', import.meta.url)),
  test: { include: ['*.bench.test.js'], testTimeout: 3_600_000 },
};
