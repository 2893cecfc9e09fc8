/*
A case's own web server: Python's http.server on 127.0.0.1, on a port the system picks.

  const server = await startServer(dir);   // server.url: 'http://127.0.0.1:PORT/'
  server.log                               // what it wrote, one request a line
  server.stop();
*/
'use strict';

const childProcess = require('child_process');
const { Failure, withTimeout, started, stopped, START_TIMEOUT_S } = require('./run');

async function startServer(dir) {
  const log = [];
  // -u: the line that names the port must not wait in a buffer.
  const child = childProcess.spawn('/usr/bin/python3',
    ['-u', '-m', 'http.server', '--bind', '127.0.0.1', '0', '--directory', dir],
    { stdio: ['ignore', 'pipe', 'pipe'], detached: true });
  started(child.pid, 'server');
  child.stderr.on('data', (d) => log.push(String(d)));
  const port = await withTimeout(new Promise((resolve, reject) => {
    let text = '';
    child.stdout.on('data', (d) => {
      text += d;
      const m = /port (\d+)/.exec(text);
      if (m) resolve(Number(m[1]));
    });
    child.on('exit', (code) => reject(new Failure(`the server exited (${code}): ${log.join('')}`)));
  }), START_TIMEOUT_S, 'the server to listen');
  return {
    url: `http://127.0.0.1:${port}/`,
    port,
    log,
    stop: () => stopped(child.pid),
  };
}

module.exports = { startServer };
