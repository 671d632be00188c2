'use strict'
// One aedes broker node of serve's cluster test: plain MQTT on 127.0.0.1:PORT, its messages passed
// to the other nodes and its retained messages, wills and sessions kept in the redis they share.
//   node aedes-node.js PORT REDIS_PORT ID
// Prints "listening PORT" once it accepts connections; a port already taken is exit status 98, so
// that the fixture tries another. Ends on SIGTERM or when redis is lost for good.

const net = require('net')

const [port, redisPort, id] = process.argv.slice(2)
if (!port || !redisPort || !id) {
  console.error('usage: node aedes-node.js PORT REDIS_PORT ID')
  process.exit(2)
}

const redis = {
  host: '127.0.0.1',
  port: Number(redisPort),
  // The test's redis never comes back once gone: fail instead of retrying for ever.
  maxRetriesPerRequest: 2,
  retryStrategy: (times) => (times > 20 ? null : 100)
}

const mq = require('mqemitter-redis')(redis)
const persistence = require('aedes-persistence-redis')(redis)
const aedes = require('aedes')({ id, mq, persistence })

function fail (what, error) {
  console.error(`${id}: ${what}: ${error && error.message ? error.message : error}`)
  process.exit(1)
}
mq.state.on('error', (error) => fail('redis (messages)', error))
persistence._db.on('end', () => fail('redis (persistence)', 'connection ended'))
aedes.on('connectionError', (client, error) => console.error(`${id}: ${client && client.id}: ${error.message}`))

const server = net.createServer({ noDelay: true }, aedes.handle)
server.on('error', (error) => {
  console.error(`${id}: ${error.message}`)
  process.exit(error.code === 'EADDRINUSE' ? 98 : 1)
})
server.listen(Number(port), '127.0.0.1', () => console.log(`listening ${port}`))

process.on('SIGTERM', () => {
  server.close()
  aedes.close(() => process.exit(0))
  // Clients that hold their connections open must not keep it alive.
  setTimeout(() => process.exit(0), 2000).unref()
})

// The fixture waits for these lines: a client's subscription is in place on every node once logged.
aedes.on('subscribe', (subscriptions, client) => {
  for (const { topic, qos } of subscriptions) console.log(`subscribe ${client ? client.id : '-'} ${qos} ${topic}`)
})
