// The static page's script: the module engine installed, then the view's page.
import { setEngine } from '../view/page/src/engine.js';
import { moduleEngine } from './module_engine.js';

// the page starts once the module is ready; until then it says so
const file = document.getElementById('file');
if (file) file.textContent = 'starting the plug-in…';
moduleEngine()
  .then((engine) => {
    setEngine(engine);
    return import('../view/page/src/main.js');
  })
  .catch((e) => {
    const box = document.getElementById('error');
    box.textContent = 'The plug-in could not start in this browser: ' + e.message;
    box.hidden = false;
  });
