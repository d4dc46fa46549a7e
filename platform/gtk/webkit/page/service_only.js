// Whether a document of the origin `origin` (scheme://host[:port], or "null" when opaque, as
// the engine serialises it) is one of the service's `sites`, each [scheme, host, port] with
// port -1 for a registrable domain and its subdomains: the same judgement as
// ServiceScope::contains(). The program calls it with the sites as JavaScript literals, as
// each document starts, before any of the page's scripts could have changed what it calls,
// and runs the service's scripts only where it answers true (page_scripts.cpp).
(sites, origin) => {
  const parts = /^([a-z][a-z0-9+.-]*):\/\/(\[[0-9a-f:.]+\]|[^\/:\[\]]+)(?::(\d+))?$/.exec(origin);
  if (!parts) return false;
  const scheme = parts[1];
  const host = parts[2].replace(/^\[|\]$/g, '').replace(/\.$/, '');
  const port = parts[3] ? Number(parts[3]) : scheme === 'https' ? 443 : scheme === 'http' ? 80 : -1;
  for (const [s, h, p] of sites) {
    if (s === scheme && (p < 0 ? host === h || host.endsWith('.' + h) : host === h && port === p))
      return true;
  }
  return false;
}
