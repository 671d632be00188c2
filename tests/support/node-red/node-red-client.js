// Node-RED as a Modbus client for serve's tests: the runtime embedded without an HTTP listener, on the
// flow file the test wrote, with the user folder the test gave. Each line on standard input names a
// node of the flow and the payload to hand it, as an inject node would:
//     {"step":1,"node":"write-4","payload":true}
// and the flow's reporting nodes answer on standard output, one line per step, after the marker:
//     velkast-report {"step":1,"payload":...}   or   velkast-report {"step":1,"error":"..."}
// "velkast-ready" comes once the Modbus client is connected; everything else there is Node-RED's log.
'use strict';
const http = require('http');
const readline = require('readline');
const RED = require('node-red');

const [userDir, flowFile] = process.argv.slice(2);
const report = (result) => process.stdout.write('velkast-report ' + JSON.stringify(result) + '\n');

RED.init(http.createServer(), {
  userDir,
  flowFile,
  credentialSecret: false,
  httpAdminRoot: false,
  httpNodeRoot: false,
  disableEditor: true,
  externalModules: { autoInstall: false, palette: { allowInstall: false } },
  functionGlobalContext: { report },
  logging: { console: { level: 'warn', metrics: false, audit: false } },
});

RED.events.once('flows:started', () => {
  const client = RED.nodes.getNode('client');
  if (!client) {
    console.error('velkast: the flow has no modbus-client with the id "client"');
    process.exit(1);
  }
  const ready = () => process.stdout.write('velkast-ready\n');
  // Connected, the client takes commands; it is 'activated' after each one it has done.
  if (['connected', 'activated'].includes(client.actualServiceState.value)) ready();
  else client.once('mbconnected', ready);

  readline.createInterface({ input: process.stdin }).on('line', (line) => {
    const request = JSON.parse(line);
    const node = RED.nodes.getNode(request.node);
    if (!node) {
      report({ step: request.step, error: 'no node ' + request.node });
      return;
    }
    node.receive({ step: request.step, payload: request.payload });
  }).on('close', () => RED.stop().then(() => process.exit(0)));
});

RED.start().catch((error) => {
  console.error('velkast: Node-RED did not start: ' + error.stack);
  process.exit(1);
});
