// Formats the Fluent test corpus with the JavaScript Fluent runtime (@fluent/bundle).
// Usage: node fluent_oracle.mjs <@fluent/bundle folder> <corpus folder>
// Prints one JSON line per bundle (the errors of adding its resources) and per case
// ([case number, text or null, formatting errors]); fluent_corpus_driver prints the same
// lines from our formatter.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { pathToFileURL } from "node:url";

const [packageDir, corpusDir] = process.argv.slice(2);
const { FluentBundle, FluentNumber, FluentResource } = await import(pathToFileURL(join(packageDir, "esm", "index.js")).href);

const corpus = JSON.parse(readFileSync(join(corpusDir, "cases.json"), "utf8"));
const bundles = {};
for (const [name, { locale, files }] of Object.entries(corpus.bundles)) {
  const bundle = new FluentBundle(locale, { useIsolating: false });
  const errors = [];
  for (const file of files) {
    const resource = new FluentResource(readFileSync(join(corpusDir, file), "utf8"));
    errors.push(...bundle.addResource(resource).map((error) => error.message));
  }
  bundles[name] = bundle;
  console.log(JSON.stringify(["bundle", name, errors]));
}

// {"number": "NaN"} stands for numbers JSON cannot write. A corpus with "grouping": false
// formats number arguments without thousands separators.
const numberOptions = corpus.grouping === false ? { useGrouping: false } : {};
function argumentValue(value) {
  const number = typeof value === "object" ? Number(value.number) : value;
  return typeof number === "number" ? new FluentNumber(number, numberOptions) : number;
}

corpus.cases.forEach((testCase, index) => {
  const args = {};
  for (const [name, value] of Object.entries(testCase.args ?? {})) args[name] = argumentValue(value);
  const errors = [];
  let text = null;
  for (const name of testCase.bundles) {
    const bundle = bundles[name];
    const message = bundle.getMessage(testCase.id);
    const pattern = testCase.attr ? message?.attributes[testCase.attr] : message?.value;
    if (pattern) {
      text = bundle.formatPattern(pattern, args, errors);
      break;
    }
  }
  console.log(JSON.stringify([index, text, errors.map((error) => error.message)]));
});
