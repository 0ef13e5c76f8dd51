// The request time limit and its failure, apart from the fetch client so that
// a screen can name them without loading the client before it sends anything.

/** Time one request may take, its repeat included. */
export const REQUEST_TIME_LIMIT_MS = 15_000

/** The text a request that ran out of time fails with. */
export function timeLimitText(ms: number = REQUEST_TIME_LIMIT_MS): string {
  return `Сервис не ответил за ${Math.round(ms / 1000)} с`
}

/** A request that got no complete answer within its time limit. */
export class RequestTimeoutError extends Error {
  constructor(ms: number) {
    super(timeLimitText(ms))
    this.name = 'RequestTimeoutError'
  }
}
