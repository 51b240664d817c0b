// The page is built and tested with the distributions' own Node.js too: Debian 12
// ships 18.20 and Ubuntu 24.04 18.19. npm only warns about a package whose
// "engines" range leaves such a Node out, and the build then fails on it.
import { readFileSync } from 'node:fs';
import semver from 'semver';
import { expect, test } from 'vitest';

const read_json = (name) => JSON.parse(readFileSync(new URL(`../${name}`, import.meta.url), 'utf8'));

test('every package in the lock file runs on the oldest Node.js the page supports', () => {
  const oldest = semver.minVersion(read_json('package.json').engines.node).version;
  expect(oldest).toBe('18.19.0');
  const excluding = Object.entries(read_json('package-lock.json').packages)
    .filter(([, entry]) => entry.engines?.node && !semver.satisfies(oldest, entry.engines.node))
    .map(([path, entry]) => `${path} ${entry.version}: node ${entry.engines.node}`);
  expect(excluding).toEqual([]);
});
