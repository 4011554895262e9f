// Helpers of the browser tests and the browser benchmark: a scratch directory,
// a `parvilune view` run inside it, and Debian's chromium through playwright-core.
import { spawn, spawnSync, execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, mkdirSync, readdirSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

export const root = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
// absolute: the command runs in each test's scratch directory
export const parvilune = resolve(process.env.PARVILUNE_BIN || join(root, 'build', 'native', 'cli', 'parvilune'));
export const screenshots = process.env.PARVILUNE_SCREENSHOTS || join(root, 'build', 'browser');
export const example = (name) => join(root, 'examples', name);

// A directory of the test's own, removed with everything in it by remove().
export function scratchDir(name) {
  const dir = mkdtempSync(join(process.env.TMPDIR || tmpdir(), `parvilune-browser-${name}-`));
  return {
    dir,
    path: (...parts) => join(dir, ...parts),
    // the command's XDG directories point in here, so no run sees the user's options
    env: { ...process.env, XDG_DATA_HOME: join(dir, 'data'), XDG_CACHE_HOME: join(dir, 'cache'), DISPLAY: '' },
    backups() {
      const temp = join(dir, 'cache', 'parvilune', 'c', 'Windows', 'Temp');
      return existsSync(temp) ? readdirSync(temp) : [];
    },
    remove() { rmSync(dir, { recursive: true, force: true }); },
  };
}

// Runs the command in the scratch directory (synchronously), for the
// references the page's results are compared with.
export function runCommand(scratch, args) {
  return execFileSync(parvilune, args, { cwd: scratch.dir, env: scratch.env, encoding: 'utf8' });
}

// The same, with what it printed on standard output and on standard error.
export function commandOutput(scratch, args) {
  const run = spawnSync(parvilune, args, { cwd: scratch.dir, env: scratch.env, encoding: 'utf8' });
  if (run.status !== 0) throw new Error(`parvilune ${args.join(' ')}: exit ${run.status}: ${run.stderr}`);
  return { stdout: run.stdout, stderr: run.stderr };
}
// Its warnings ("parvilune: warning: X"), as X.
export const warningsOf = (stderr) => [...stderr.matchAll(/^parvilune: warning: (.*)$/gm)].map((m) => m[1]);

// Starts `parvilune view ARGS --no-open` (without --no-open when `open`) and
// waits for its URL line; `env` (or a function of the scratch directory that
// makes it) adds to the environment.
export function startView(scratch, args, { open = false, env = {} } = {}) {
  const extra = typeof env === 'function' ? env(scratch) : env;
  const child = spawn(parvilune, ['view', ...args, ...(open ? [] : ['--no-open'])], {
    cwd: scratch.dir, env: { ...scratch.env, ...extra }, stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stdout = '', stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  // a command that cannot be started ends at once, so that stop() never waits for it
  const exited = new Promise((done) => {
    child.on('exit', (code, signal) => done({ code, signal }));
    child.on('error', (error) => { stderr += String(error); done({ code: null, signal: null, error }); });
  });
  const url = new Promise((done, fail) => {
    child.stdout.on('data', (d) => {
      stdout += d;
      const m = /(http:\/\/127\.0\.0\.1:(\d+)\/\?token=([0-9a-f]+))/.exec(stdout);
      if (m) done({ url: m[1], port: Number(m[2]), token: m[3] });
    });
    exited.then(({ code }) => fail(new Error(`parvilune view ended (${code}) before its URL: ${stderr}`)));
  });
  return {
    child, exited,
    started: url,
    get stdout() { return stdout; },
    get stderr() { return stderr; },
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
      return exited;
    },
  };
}

// Headless chromium from the machine, WebGL through SwiftShader. Its home,
// configuration and cache (crash report settings, dconf) are a scratch
// directory of its own, removed when the browser is closed or the process ends.
export async function launchBrowser() {
  const executablePath = process.env.CHROMIUM || findOnPath('chromium');
  const home = scratchDir('chromium');
  process.once('exit', () => home.remove());
  let browser;
  try {
    browser = await chromium.launch({
      executablePath,
      args: ['--use-angle=swiftshader', '--enable-unsafe-swiftshader', '--ignore-gpu-blocklist'],
      env: {
        ...process.env, HOME: home.dir, XDG_CONFIG_HOME: home.path('config'),
        XDG_CACHE_HOME: home.path('cache'), XDG_RUNTIME_DIR: home.dir,
      },
    });
  } catch (error) {
    home.remove();
    throw error;
  }
  const close = browser.close.bind(browser);
  browser.close = async () => {
    try { await close(); } finally { home.remove(); }
  };
  return browser;
}

function findOnPath(name) {
  for (const dir of (process.env.PATH || '').split(':')) {
    const candidate = join(dir, name);
    if (existsSync(candidate)) return candidate;
  }
  throw new Error(`${name} is not on PATH: bash scripts/setup.sh installs it`);
}

export function screenshotPath(name) {
  mkdirSync(screenshots, { recursive: true });
  return join(screenshots, name);
}
