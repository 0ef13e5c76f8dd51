// Types of reality.mjs for the TypeScript that imports it.
export interface RealityKeys {
  privateKey: string;
  publicKey: string;
  shortId: string;
  serverName: string;
}
export function parseX25519(out: string): { privateKey: string; publicKey: string };
export function x25519(xray: string): { privateKey: string; publicKey: string };
export function newUuid(xray: string): string;
export function realityServerConfig(opts: {
  listens: string[];
  port: number;
  uuid: string;
  keys: RealityKeys;
  target: string;
  accessLog?: string;
}): Record<string, unknown>;
export function realityLink(opts: {
  host: string;
  port: number;
  uuid: string;
  keys: RealityKeys;
  fragment?: string;
  extra?: Record<string, string>;
}): string;
