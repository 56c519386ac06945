'use strict';
// Packs the two packages, corvane and tidewell, from this repository without moving its folders:
// each package's files are staged under build/pack/<name>/ with a package.json of its own, and
// `npm pack` runs there. Prints the tarballs' paths, one a line.
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');

const root = path.resolve(__dirname, '..');
// --prebuilds puts the binaries scripts/prebuild.sh made for each platform and processor in the
// packages; without it a package builds from source when installed.
const withPrebuilds = process.argv.includes('--prebuilds');
const out = path.join(root, 'build', 'pack');
const { version } = require(path.join(root, 'package.json'));

// An entry as both module systems load it, each with its own types.
const entry = (base) => ({
  import: { types: `./lib/${base}.d.mts`, default: `./lib/${base}.mjs` },
  require: { types: `./lib/${base}.d.ts`, default: `./lib/${base}.js` },
});
const entryFiles = (base) => ['.js', '.mjs', '.d.ts', '.d.mts'].map((ext) => `lib/${base}${ext}`);

// What a source build at install time needs, besides the package's own src/ folders.
const buildFiles = [
  'CMakeLists.txt',
  'cmake/linking.cmake',
  'cmake/layers.cmake',
  'cmake/embed_files.cmake',
  'cmake/addon_exports.map',
  'cmake/platform_library_exports.map',
  'scripts/build.sh',
  'scripts/install.sh',
  'lib/load-addon.js',
];

const packages = [
  {
    name: 'corvane',
    description:
      'In-app purchases through the App Store (StoreKit 2) for Node-API hosts such as Electron, with a local store on Linux',
    entries: { '.': 'corvane', './testing': 'testing', './events': 'events', './plain': 'plain' },
    bin: { 'corvane-store': 'bin/corvane-store.js' },
    sources: [
      'napi',
      'foundation',
      'tasks',
      'local_store',
      'billing',
      'script_values',
      'messages',
      'service',
      'binding',
      'testing',
    ],
    // What the package's README links to, besides what every package ships.
    extra: [
      'lib/types',
      'docs/binding.md',
      'docs/messages.md',
      'docs/billing.md',
      'docs/local_store.md',
      'docs/server.md',
      'docs/transaction_manager.md',
      'docs/images/transaction_manager.png',
      'docs/app_integration.md',
      'bin/corvane-store.js',
    ],
    readme: 'packaging/corvane/README.md',
    keywords: ['in-app-purchase', 'storekit', 'app-store', 'electron', 'node-api', 'addon'],
  },
  {
    name: 'tidewell',
    description:
      'The memory-pressure level of the system, and a listener for its changes, for Node-API hosts',
    entries: { '.': 'tidewell', './testing': 'tidewell-testing' },
    // The Node-API helpers are all that tidewell shares with corvane.
    sources: ['napi', 'memory_pressure'],
    extra: ['docs/tidewell.md'],
    readme: 'packaging/tidewell/README.md',
    keywords: ['memory-pressure', 'psi', 'linux', 'electron', 'node-api', 'addon'],
  },
];

// No repository, homepage or bugs fields: the repository has no public host yet.
function manifest(pkg, files) {
  const exports = {};
  for (const [subpath, base] of Object.entries(pkg.entries)) exports[subpath] = entry(base);
  exports['./package.json'] = './package.json';
  const main = pkg.entries['.'];
  // TypeScript's node10 resolution (still its default with module commonjs) reads no exports
  // map: typesVersions points each subpath at its types.
  const subpathTypes = {};
  for (const [subpath, base] of Object.entries(pkg.entries))
    if (subpath !== '.') subpathTypes[subpath.slice(2)] = [`lib/${base}.d.ts`];
  return {
    name: pkg.name,
    version,
    description: pkg.description,
    keywords: pkg.keywords,
    license: 'MIT',
    main: `lib/${main}.js`,
    types: `lib/${main}.d.ts`,
    typesVersions: { '*': subpathTypes },
    exports,
    ...(pkg.bin && { bin: pkg.bin }),
    files: [...files, 'CHANGELOG.md', 'prebuilds/'],
    engines: { node: '>=18.17.0 <19 || >=20.3.0' },
    // The Node-API version the addons are built for, where prebuild tools look for it.
    binary: { napi_versions: [9] },
    scripts: { install: `scripts/install.sh ${main}` },
  };
}

function stage(pkg) {
  const dir = path.join(out, pkg.name);
  fs.rmSync(dir, { recursive: true, force: true });
  const files = [
    ...Object.values(pkg.entries).flatMap(entryFiles),
    ...buildFiles,
    ...pkg.sources.map((area) => `src/${area}`),
    ...pkg.extra,
  ];
  for (const file of files)
    fs.cpSync(path.join(root, file), path.join(dir, file), { recursive: true });
  for (const file of ['LICENSE', 'CHANGELOG.md'])
    fs.copyFileSync(path.join(root, file), path.join(dir, file));
  fs.copyFileSync(path.join(root, pkg.readme), path.join(dir, 'README.md'));
  if (withPrebuilds) {
    const prebuilds = path.join(root, 'build', 'prebuilds', pkg.name);
    if (!fs.existsSync(prebuilds))
      throw new Error(`${prebuilds} is missing: run scripts/prebuild.sh first`);
    fs.cpSync(prebuilds, path.join(dir, 'prebuilds'), { recursive: true });
  }
  fs.writeFileSync(
    path.join(dir, 'package.json'),
    `${JSON.stringify(manifest(pkg, files), null, 2)}\n`,
  );
  return dir;
}

fs.mkdirSync(out, { recursive: true });
for (const pkg of packages) {
  const dir = stage(pkg);
  const [{ filename }] = JSON.parse(
    execFileSync('npm', ['pack', '--json', '--pack-destination', out], {
      cwd: dir,
      encoding: 'utf8',
    }),
  );
  console.log(path.join(out, filename));
}
