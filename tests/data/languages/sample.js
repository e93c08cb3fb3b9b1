import { readFile } from "fs/promises";

export function parseConfig(text) {
  return JSON.parse(text);
}

const handlers = {
  load: async (path) => parseConfig(await readFile(path, "utf8")),
};

class Cache {
  constructor() {
    this.entries = new Map();
  }

  get(key) {
    return this.entries.get(key);
  }
}

console.log(handlers, new Cache());
