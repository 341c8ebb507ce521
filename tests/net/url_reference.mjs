// Reads a JSON array of URL texts on standard input and writes, for each, what
// Node's built-in WHATWG URL parser makes of it: {href, hostname, port} or null
// when it refuses the text.
let input = '';
process.stdin.setEncoding('utf8');
process.stdin.on('data', (chunk) => { input += chunk; });
process.stdin.on('end', () => {
  const out = JSON.parse(input).map((text) => {
    try {
      const u = new URL(text);
      return { href: u.href, hostname: u.hostname, port: u.port };
    } catch {
      return null;
    }
  });
  process.stdout.write(JSON.stringify(out));
});
