/*
A case's own web server: Python's http.server on 127.0.0.1, on a port the system picks
(never a fixed one: another run, or tools/web.sh on 8000, may hold it).

  const server = await startServer(dir);         // server.url: 'http://127.0.0.1:PORT/'
  server.log                                     // what it wrote, one request a line
  await server.stop();                           // returns once the port is free
  const again = await startServer(dir, server.port);   // the same origin once more

It sends files as any static host does: Last-Modified and no Cache-Control, so the
browser may reuse what it fetched before without asking.
*/
'use strict';

const childProcess = require('child_process');

// http.server as python3 -m runs it, but gone as soon as the suite is, however the suite
// ends: its stdin is the suite's pipe, and reads end when the suite's end of it closes.
const SERVE = `
import os, runpy, sys, threading
threading.Thread(target=lambda: (sys.stdin.read(), os._exit(0)), daemon=True).start()
sys.argv = ['http.server'] + sys.argv[1:]
runpy.run_module('http.server', run_name='__main__', alter_sys=True)
`;
const { Failure, withTimeout, started, stopped, START_TIMEOUT_S } = require('./run');

async function startServer(dir, port = 0, log = []) {
  // -u: the line that names the port must not wait in a buffer. http.server sets
  // SO_REUSEADDR, so a port just given up can be taken again at once.
  const child = childProcess.spawn('/usr/bin/python3',
    ['-u', '-c', SERVE, '--bind', '127.0.0.1', String(port), '--directory', dir],
    { stdio: ['pipe', 'pipe', 'pipe'], detached: true });
  started(child.pid, 'server');
  const exited = new Promise((resolve) => child.on('exit', resolve));
  child.stderr.on('data', (d) => log.push(String(d)));
  try {
    port = await withTimeout(new Promise((resolve, reject) => {
      let text = '';
      child.stdout.on('data', (d) => {
        text += d;
        const m = /port (\d+)/.exec(text);
        if (m) resolve(Number(m[1]));
      });
      child.on('exit', (code) => reject(new Failure(`the server on port ${port} exited (${code}): ${log.join('')}`)));
    }), START_TIMEOUT_S, 'the server to listen');
  } catch (e) {
    stopped(child.pid);
    throw e;
  }
  return {
    url: `http://127.0.0.1:${port}/`,
    port,
    log,
    stop: async () => {
      stopped(child.pid);
      await withTimeout(exited, START_TIMEOUT_S, 'the server to stop');
    },
  };
}

module.exports = { startServer };
