// A throwaway CA and a server certificate for 127.0.0.1, made fresh at each
// start with the openssl command line. The CA key is deleted as soon as the
// server certificate is signed, so the CA that the app is told to trust can
// never vouch for anything else.

import { spawnSync } from 'node:child_process';
import { chmodSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

// Our own config files keep the result independent of the system openssl.cnf
// (whose default req extensions differ between distributions).
const CA_CONFIG = `[req]
distinguished_name = dn
prompt = no
[dn]
CN = Halvane devstack CA
[ext]
basicConstraints = critical, CA:TRUE, pathlen:0
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
`;

const SERVER_CONFIG = `[req]
distinguished_name = dn
prompt = no
[dn]
CN = 127.0.0.1
[ext]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = IP:127.0.0.1, DNS:localhost
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
`;

function openssl(args) {
  const result = spawnSync('openssl', args, { encoding: 'utf8' });
  if (result.error) {
    throw new Error(`could not run openssl: ${result.error.message}`);
  }
  if (result.status !== 0) {
    throw new Error(`openssl ${args[0]} failed: ${result.stderr.trim()}`);
  }
}

export function makeCertificates(runDir) {
  const path = (name) => join(runDir, name);
  const caConfig = path('ca.cnf');
  const serverConfig = path('server.cnf');
  const caKey = path('ca.key');
  const csr = path('server.csr');
  const files = {
    caFile: path('ca.pem'),
    certFile: path('server.pem'),
    keyFile: path('server.key'),
  };
  writeFileSync(caConfig, CA_CONFIG);
  writeFileSync(serverConfig, SERVER_CONFIG);
  const ecKey = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-noenc'];
  try {
    openssl(['req', '-x509', ...ecKey, '-sha256', '-days', '7',
      '-config', caConfig, '-extensions', 'ext', '-keyout', caKey, '-out', files.caFile]);
    openssl(['req', '-new', ...ecKey, '-config', serverConfig,
      '-keyout', files.keyFile, '-out', csr]);
    openssl(['x509', '-req', '-sha256', '-days', '7', '-in', csr,
      '-CA', files.caFile, '-CAkey', caKey, '-set_serial', `0x${Date.now().toString(16)}`,
      '-extfile', serverConfig, '-extensions', 'ext', '-out', files.certFile]);
    chmodSync(files.keyFile, 0o600);
  } finally {
    for (const leftover of [caKey, csr, caConfig, serverConfig]) rmSync(leftover, { force: true });
  }
  return {
    ...files,
    ca: readFileSync(files.caFile, 'utf8'),
    cert: readFileSync(files.certFile, 'utf8'),
    key: readFileSync(files.keyFile, 'utf8'),
  };
}
