// Run in the widget's page by bench/widget_idle_cpu_bench.py
// (METERLO_TEST_WIDGET_PAGE_SCRIPT, behind one line that sets `benchCase`):
// waits for the widget's box, and for the "border" and "animation" cases
// for the update border (the main page's update check found the fake feed's
// version). The "animation" case then runs the border's light without end
// at the display's frame rate, as a stylesheet animation of its segments
// would (through the animation API: the page's content policy refuses
// inline style sheets). Answers the case once the page has painted it.
const twoFrames = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
const giveUp = Date.now() + 120000;
const selector = benchCase === 'still' ? '.floating-widget' : '.widget-update-border-segment';
while (!document.querySelector(selector)) {
  if (Date.now() > giveUp) throw new Error('the widget never showed ' + selector);
  await new Promise((resolve) => setTimeout(resolve, 100));
}
if (benchCase === 'animation') {
  const segments = [...document.querySelectorAll('.widget-update-border-segment')];
  segments.forEach((segment, index) => {
    segment.setAttribute('visibility', 'visible');
    segment.animate([{ strokeDashoffset: 0 }, { strokeDashoffset: -100 }], {
      duration: 2200,
      iterations: Infinity,
      delay: -(segments.length - index) * 12,
    });
  });
}
await twoFrames();
return benchCase;
