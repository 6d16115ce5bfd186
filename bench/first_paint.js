// Run in the program's main page once it loaded (METERLO_TEST_PAGE_SCRIPT):
// answers after the next two frames, i.e. once the page has painted.
await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
return 'first-paint';
