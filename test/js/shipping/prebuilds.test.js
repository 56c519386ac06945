'use strict';
// The prebuilt binaries (scripts/prebuild.sh) as a user's machine sees them: what the dynamic
// loader resolves them to, which processor they are for, which glibc they need.
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { root, outDir, catalogue, runNode, purchaseScript } = require('./support');

const prebuilds = path.join(root, 'build', 'prebuilds');
const skip = fs.existsSync(prebuilds) ? false : 'no prebuilds: run scripts/prebuild.sh';

// Per processor: the ELF machine readelf names, and how to ask that processor's loader what a
// file resolves to (arm64 through qemu).
const targets = {
  'linux-x64': {
    machine: 'Advanced Micro Devices X86-64',
    list: ['/lib64/ld-linux-x86-64.so.2', '--list'],
  },
  'linux-arm64': {
    machine: 'AArch64',
    list: ['qemu-aarch64-static', '/lib/ld-linux-aarch64.so.1', '--list'],
  },
};
// What every glibc system has; anything else must ship in the folder.
const runtime =
  /^(linux-vdso\.so\.1|ld-linux[-\w.]*\.so\.\d|lib(c|m|dl|pthread|rt)\.so\.\d+|libstdc\+\+\.so\.6|libgcc_s\.so\.1)$/;

const folders = skip
  ? []
  : fs.readdirSync(prebuilds).flatMap((pkg) =>
      Object.keys(targets).map((target) => ({
        pkg,
        target,
        dir: path.join(prebuilds, pkg, target),
      })),
    );
const filesIn = (dir) => fs.readdirSync(dir).sort();

test('each package has a prebuild for every processor, the same files, each for its processor', {
  skip,
}, () => {
  assert.deepEqual(fs.readdirSync(prebuilds).sort(), ['corvane', 'tidewell']);
  for (const { pkg, target, dir } of folders) {
    assert.deepEqual(filesIn(dir), filesIn(path.join(prebuilds, pkg, 'linux-x64')), dir);
    assert.ok(filesIn(dir).includes(`${pkg}.node`), dir);
    for (const file of filesIn(dir)) {
      const header = execFileSync('readelf', ['-h', path.join(dir, file)], { encoding: 'utf8' });
      assert.match(
        header,
        new RegExp(`Machine:\\s+${targets[target].machine}\\n`),
        `${target}/${file}`,
      );
    }
  }
});

test('every prebuilt file needs only the C and C++ runtimes and the files beside it', {
  skip,
}, () => {
  for (const { target, dir } of folders) {
    const [command, ...args] = targets[target].list;
    for (const file of filesIn(dir)) {
      const listed = execFileSync(command, [...args, path.join(dir, file)], { encoding: 'utf8' });
      // A file that needs nothing (ICU's data) lists as "statically linked"; under qemu the
      // vDSO lists as its address alone.
      const lines = listed
        .trim()
        .split('\n')
        .map((l) => l.trim())
        .filter((l) => l !== 'statically linked' && !l.startsWith('(0x'));
      for (const line of lines) {
        const [, name, resolved] = line.trim().match(/^(\S+)(?: => (\S+))?/) ?? [];
        if (name === undefined || runtime.test(path.basename(name))) continue;
        assert.equal(resolved, path.join(dir, name), `${target}/${file} needs ${line}`);
      }
    }
  }
});

// The platform library carries OpenSSL's libcrypto as a private static copy, and its HTTP is code
// of its own: a shared OpenSSL beside it would be a second copy, and a shared HTTP library would
// bring one.
test('no prebuild ships or needs a shared OpenSSL or HTTP library', { skip }, () => {
  const forbidden = /^lib(ssl|crypto|cpp-httplib)\.so/;
  for (const { target, dir } of folders) {
    for (const file of filesIn(dir)) {
      assert.doesNotMatch(file, forbidden, `${target}: ships ${file}`);
      const dynamic = execFileSync('readelf', ['-d', '-W', path.join(dir, file)], {
        encoding: 'utf8',
      });
      for (const [, needed] of dynamic.matchAll(/\(NEEDED\).*\[(.*)\]/g))
        assert.doesNotMatch(needed, forbidden, `${target}/${file} needs ${needed}`);
    }
  }
});

// The README promises these: Debian 12, Ubuntu 22.04 and later.
test('the prebuilds need glibc 2.34 and the C++ runtime of GCC 12 at most', { skip }, () => {
  const newest = (versions) =>
    versions.sort((a, b) => a.localeCompare(b, 'en', { numeric: true })).pop();
  for (const { target, dir } of folders) {
    const versions = filesIn(dir).flatMap(
      (file) =>
        execFileSync('objdump', ['-T', path.join(dir, file)], {
          encoding: 'utf8',
          maxBuffer: 64 << 20,
        }).match(/\b(GLIBC|GLIBCXX)_[\d.]+/g) ?? [],
    );
    const glibc = newest(versions.filter((v) => v.startsWith('GLIBC_')));
    const cxx = newest(versions.filter((v) => v.startsWith('GLIBCXX_')));
    assert.ok(
      glibc.localeCompare('GLIBC_2.34', 'en', { numeric: true }) <= 0,
      `${target}: ${glibc}`,
    );
    if (cxx)
      assert.ok(
        cxx.localeCompare('GLIBCXX_3.4.30', 'en', { numeric: true }) <= 0,
        `${target}: ${cxx}`,
      );
  }
});

// Display prices of every catalogue product for each pair, and which ICU data the process mapped.
const storefronts = [
  'USA',
  'JPN',
  'EGY',
  'IND',
  'CHE',
  'FRA',
  'GBR',
  'BRA',
  'CHN',
  'SAU',
  'IRN',
  'ISR',
  'THA',
  'KOR',
  'RUS',
  'MEX',
  'SWE',
  'TUR',
  'POL',
  'VNM',
  'KWT',
  'CHL',
  'BGD',
  'MMR',
];
const locales = [
  'en_US',
  'ja_JP',
  'ar_EG',
  'ar_SA',
  'hi_IN',
  'de_CH',
  'fr_FR',
  'pt_BR',
  'zh_Hans_CN',
  'zh_Hant_TW',
  'fa_IR',
  'he_IL',
  'th_TH',
  'ko_KR',
  'ru_RU',
  'es_MX',
  'sv_SE',
  'tr_TR',
  'pl_PL',
  'vi_VN',
  'bn_BD',
  'mr_IN',
  'en_IN',
  'sr_Latn_RS',
  'my_MM',
  'xx_YY',
  'de',
];
function pricesScript(dir) {
  return `
const icuData = () => [...new Set(require('node:fs').readFileSync('/proc/self/maps', 'utf8').split('\\n')
  .map((line) => line.replace(/^(\\S+\\s+){5}/, '')).filter((file) => file.includes('libicudata')))];
const hostIcu = icuData().length > 0;
${purchaseScript(dir).split('\ncreateServiceServer()')[0]}
const session = new TestSession(${JSON.stringify(catalogue)});
const catalogue = JSON.parse(require('node:fs').readFileSync(${JSON.stringify(catalogue)}, 'utf8'));
const identifiers = [...catalogue.products, ...catalogue.subscriptionGroups.flatMap((g) => g.subscriptions)]
  .map((product) => product.productID);
const service = createServiceServer();
(async () => {
  const prices = [];
  for (const storefront of ${JSON.stringify(storefronts)}) {
    for (const locale of ${JSON.stringify(locales)}) {
      session.storefront = storefront;
      session.locale = locale;
      const answer = await service.fetchProducts({ identifiers });
      prices.push([storefront, locale, ...answer.products.map((product) => product.displayPrice)]);
    }
  }
  console.log(JSON.stringify({ prices, hostIcu, icu: icuData() }));
})();
`;
}

test('the cut ICU data beside corvane formats every price as the full data does', {
  skip,
}, async (t) => {
  const prebuilt = path.join(prebuilds, 'corvane', `linux-${process.arch}`);
  // Several hundred fetches: seconds under an emulated processor, under one natively.
  const [full, cut] = await Promise.all(
    [outDir, prebuilt].map((dir) => runNode(pricesScript(dir), { timeout: 300000 })),
  );
  for (const child of [full, cut]) assert.equal(child.status, 0, child.stderr);
  const [fromFull, fromCut] = [full, cut].map((child) =>
    JSON.parse(child.stdout.trim().split('\n').pop()),
  );
  // A Node linked to the system's ICU 72 (Debian's) has it loaded already, and the addons share it.
  if (fromCut.hostIcu) return t.skip('this Node brings ICU 72 of its own');
  assert.deepEqual(fromCut.icu, [path.join(prebuilt, 'libicudata.so.72')]);
  assert.notDeepEqual(fromFull.icu, fromCut.icu);
  assert.equal(fromCut.prices.length, storefronts.length * locales.length);
  assert.deepEqual(fromCut.prices, fromFull.prices);
});
