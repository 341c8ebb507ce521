// Service worker of the installable web page (never registered inside the
// desktop host). It caches the page shell and every successful GET outside
// the API, and answers from the cache first.
const CACHE_NAME = 'brisel-v0.9.0';
const STATIC_ASSETS = ['/', '/manifest.json', '/brisel-logo.png'];

self.addEventListener('install', (event) => {
  event.waitUntil(caches.open(CACHE_NAME).then((cache) => cache.addAll(STATIC_ASSETS)));
  self.skipWaiting();
});

self.addEventListener('activate', (event) => {
  event.waitUntil(
    caches
      .keys()
      .then((names) => Promise.all(names.filter((n) => n !== CACHE_NAME).map((n) => caches.delete(n))))
      .then(() => self.clients.claim()),
  );
});

self.addEventListener('fetch', (event) => {
  const request = event.request;
  const url = new URL(request.url);
  if (url.pathname.startsWith('/api/')) {
    event.respondWith(fetch(request));
    return;
  }
  event.respondWith(
    caches.match(request).then((cached) => {
      if (cached) return cached;
      return fetch(request)
        .then((response) => {
          if (response.ok && request.method === 'GET') {
            const copy = response.clone();
            event.waitUntil(caches.open(CACHE_NAME).then((cache) => cache.put(request, copy)));
          }
          return response;
        })
        .catch(() => {
          if (request.mode === 'navigate') {
            return caches.match('/').then((page) => page || new Response('Offline', { status: 503 }));
          }
          return new Response('Offline', { status: 503 });
        });
    }),
  );
});

self.addEventListener('push', (event) => {
  if (!event.data) return;
  let data = {};
  try {
    data = event.data.json() || {};
  } catch {
    data = {};
  }
  event.waitUntil(
    self.registration.showNotification(data.title || 'BRISEL', {
      body: data.body || '',
      icon: '/brisel-logo.png',
      badge: '/brisel-logo.png',
      tag: data.tag || 'brisel-notification',
      data: data.url || '/',
    }),
  );
});

self.addEventListener('notificationclick', (event) => {
  event.notification.close();
  event.waitUntil(
    self.clients.matchAll({ type: 'window', includeUncontrolled: true }).then((windows) => {
      const own = windows.find((w) => w.url.includes(self.location.origin));
      if (own) return own.focus();
      return self.clients.openWindow(event.notification.data || '/');
    }),
  );
});
