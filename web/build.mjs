// Makes the static folder: index.html (the view's page, its style inline),
// parvilune-page.js (the page with the module engine, bundled by esbuild) and
// parvilune-module.js (the module, its WebAssembly inside). Classic scripts
// only, so that the folder works from any static server and from file:// too.
// Usage: node web/build.mjs NODE_MODULES_DIR MODULE_JS OUTPUT_DIR
import { createRequire } from 'node:module';
import { readFileSync, writeFileSync, mkdirSync, copyFileSync, rmSync, readdirSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const [nodeModulesArg, moduleJs, outputArg] = process.argv.slice(2);
if (!nodeModulesArg || !moduleJs || !outputArg) {
  console.error('usage: node web/build.mjs NODE_MODULES_DIR MODULE_JS OUTPUT_DIR');
  process.exit(2);
}
const nodeModules = resolve(nodeModulesArg);
const output = resolve(outputArg);
const here = dirname(fileURLToPath(import.meta.url));
const pageSource = join(here, '..', 'view', 'page', 'src');
const esbuild = createRequire(join(nodeModules, 'noop.js'))('esbuild');

const result = await esbuild.build({
  entryPoints: [join(here, 'page_entry.js')],
  bundle: true,
  minify: true,
  format: 'iife',
  target: ['chrome100', 'firefox100', 'safari15'],
  nodePaths: [nodeModules],
  write: false,
  legalComments: 'none',
  logLevel: 'warning',
});

// Everything the page loads comes from the folder (scripts) or from memory
// (the module's WebAssembly as a data: URI, downloads as blob: URLs); nothing
// is sent anywhere.
const policy = "default-src 'none'; script-src 'self' 'wasm-unsafe-eval'; style-src 'unsafe-inline'; " +
  "connect-src data:; img-src 'self' data: blob:; base-uri 'none'; form-action 'none'";
const style = readFileSync(join(pageSource, 'style.css'), 'utf8');
const html = readFileSync(join(pageSource, 'index.html'), 'utf8')
  .replace('<meta charset="utf-8">', () => `<meta charset="utf-8">\n<meta http-equiv="Content-Security-Policy" content="${policy}">`)
  .replace('/*STYLE*/', () => style)
  .replace('<script>/*SCRIPT*/</script>',
    () => '<script defer src="parvilune-module.js"></script>\n<script defer src="parvilune-page.js"></script>');

// the folder made anew: nothing left from an earlier build
mkdirSync(output, { recursive: true });
for (const name of readdirSync(output)) rmSync(join(output, name), { recursive: true, force: true });
writeFileSync(join(output, 'index.html'), html);
writeFileSync(join(output, 'parvilune-page.js'), result.outputFiles[0].text);
copyFileSync(moduleJs, join(output, 'parvilune-module.js'));
const sizes = readdirSync(output).map((n) => `${n} ${readFileSync(join(output, n)).length} bytes`);
console.log(`web: ${output}\n  ${sizes.join('\n  ')}`);
