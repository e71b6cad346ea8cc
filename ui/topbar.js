// This product's top rail: its art and measures (stage px).
export function buildTopbar(host) {
    return host;
}
