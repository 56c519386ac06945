'use strict';
// Runs the GoogleTest module named first with the arguments after it, as a test executable
// would run: node run.js <module.node> [--gtest_filter=...]
const path = require('node:path');

const [file, ...args] = process.argv.slice(2);
const testModule = { exports: {} };
process.dlopen(testModule, path.resolve(file));
process.exitCode = testModule.exports.run(args);
