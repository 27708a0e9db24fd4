// Reports what the page could load and run, through the bridge itself.
const loads = (source) => new Promise((resolve) => {
  const image = new Image();
  image.onload = () => resolve(true);
  image.onerror = () => resolve(false);
  image.src = source;
});

window.addEventListener('load', async () => {
  const color = (id) => getComputedStyle(document.getElementById(id)).color;
  await window.__KRV__.core.invoke('report', {
    window: await window.__KRV__.window.title(),
    styled: color('heading') === 'rgb(0, 128, 0)',
    imageWidth: document.getElementById('pixel').naturalWidth,
    missingImageLoads: await loads('missing.png'),
    inlineScriptRan: window.inlineScriptRan === true,
    inlineStyleApplied: color('inline') === 'rgb(255, 0, 0)',
  });
});
