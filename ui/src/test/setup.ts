import { afterEach } from 'vitest';
import { cleanup, configure } from '@testing-library/react';

// On a busy machine (parallel builds, every test file at once) drawing a whole
// page can take seconds, far past the 1 s that waitFor and findBy* allow by
// default. A wait that never comes true still fails, after this bound.
configure({ asyncUtilTimeout: 15_000 });

afterEach(() => {
  cleanup();
});
