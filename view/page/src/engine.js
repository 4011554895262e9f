// What the page's actions go to: an engine, with the view's calls and answers.
// The server engine sends them to `parvilune view` over its HTTP API; the
// static page installs the module engine (web/module_engine.js), which answers
// the same calls from the plug-in compiled into the page.
//
// An engine has:
//   api(path, { method, body, binary })  the answer's JSON (or an ArrayBuffer
//       when binary), or throws an Error with `answer` and `status` on failure
//   download(format)  { blob, fileName, warnings } of the current object in
//       the format named ('' for the input's)
//   quit()            ends the session
//   canOpen, canSave  whether files are opened in the page, and Save writes OUTPUT
//   open(files)       (canOpen only) the first mesh file of the list, the
//       others beside it (a glTF's buffers); the answer as api('state') gives it
let current = null;

export function setEngine(engine) { current = engine; }
export function engine() { return current ?? (current = serverEngine()); }

export function failed(status, answer) {
  return Object.assign(new Error(answer.error || 'error ' + status), { answer, status });
}

export function serverEngine() {
  const token = new URLSearchParams(location.search).get('token') || '';
  async function api(path, { method = 'GET', body, binary = false } = {}) {
    const headers = { 'X-Parvilune-Token': token };
    if (body !== undefined) headers['Content-Type'] = 'application/json';
    const response = await fetch('/api/' + path, {
      method, headers, body: body === undefined ? undefined : JSON.stringify(body), cache: 'no-store',
    });
    if (binary && response.ok) return response.arrayBuffer();
    const text = await response.text();
    let answer;
    try { answer = JSON.parse(text); } catch { answer = { error: text || response.statusText }; }
    if (!response.ok && !answer.error) answer.error = response.status + ' ' + response.statusText;
    if (!response.ok) throw failed(response.status, answer);
    return answer;
  }
  return {
    name: 'server',
    canOpen: false,
    canSave: true,
    api,
    async download(format) {
      const query = format ? '?format=' + encodeURIComponent(format) : '';
      const response = await fetch('/api/download' + query, { headers: { 'X-Parvilune-Token': token }, cache: 'no-store' });
      if (!response.ok) throw failed(response.status, await response.json());
      const name = /filename="([^"]+)"/.exec(response.headers.get('Content-Disposition') || '');
      const warnings = JSON.parse(response.headers.get('X-Parvilune-Warnings') || '[]');
      return { blob: await response.blob(), fileName: name ? name[1] : 'mirrored.obj', warnings };
    },
    quit: () => api('quit', { method: 'POST', body: {} }),
  };
}
