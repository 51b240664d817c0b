// Preloaded into the program by the desktop-services test: the first time the
// status-item library asks for the session bus, its answer is held back until
// the same library has been told that the tray host is on the bus. That is the
// order a busy machine sometimes gives, and in it the library loses its item.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <gio/gio.h>
#include <string.h>

// Judges a caller by its return address: dladdr names the shared object holding that address, and
// only an object whose file name contains the status library's name counts; a failed lookup counts
// as any other caller.
static gboolean from_status_library(void* caller) {
  Dl_info info;
  return dladdr(caller, &info) && info.dli_fname &&
         strstr(info.dli_fname, "libayatana-appindicator") != NULL;
}

// The status library's callback and data are stored when the request is made; source and result
// are stored only when the real answer arrives, each with a reference of its own.
typedef struct {
  GAsyncReadyCallback callback;
  gpointer user_data;
  GObject* source;
  GAsyncResult* result;
} Held;

static Held* held = NULL;
static gboolean host_seen = FALSE;
static gboolean delayed_once = FALSE;

// Does nothing until the answer has arrived; held is cleared before the callback so that nothing
// run from inside it can deliver the same answer twice.
static void release(void) {
  if (!held || !held->result) return;
  Held* h = held;
  held = NULL;
  h->callback(h->source, h->result, h->user_data);
  g_object_unref(h->result);
  if (h->source) g_object_unref(h->source);
  g_free(h);
}

static void on_bus(GObject* source, GAsyncResult* result, gpointer data) {
  Held* h = data;
  // An answer that arrives after the host was seen passes straight on; otherwise the references
  // keep source and result alive until release.
  if (host_seen) {
    h->callback(source, result, h->user_data);
    if (held == h) held = NULL;
    g_free(h);
    return;
  }
  h->source = source ? g_object_ref(source) : NULL;
  h->result = g_object_ref(result);
}

void g_bus_get(GBusType type, GCancellable* cancellable, GAsyncReadyCallback callback,
               gpointer user_data) {
  static void (*real)(GBusType, GCancellable*, GAsyncReadyCallback, gpointer);
  if (!real) real = dlsym(RTLD_NEXT, "g_bus_get");
  // Only the first request from the status library is held; any later one, and any other caller's,
  // goes to the real function.
  if (delayed_once || !from_status_library(__builtin_return_address(0))) {
    real(type, cancellable, callback, user_data);
    return;
  }
  delayed_once = TRUE;
  held = g_new0(Held, 1);
  held->callback = callback;
  held->user_data = user_data;
  real(type, cancellable, on_bus, held);
}

typedef struct {
  GBusNameAppearedCallback appeared;
  GBusNameVanishedCallback vanished;
  gpointer user_data;
  GDestroyNotify free_data;
} Watch;

static void on_appeared(GDBusConnection* c, const gchar* name, const gchar* owner, gpointer d) {
  Watch* w = d;
  if (w->appeared) w->appeared(c, name, owner, w->user_data);
  // Set only after the library's own callback has run, so the library hears of the host before it
  // gets its bus.
  host_seen = TRUE;
  release();
}

static void on_vanished(GDBusConnection* c, const gchar* name, gpointer d) {
  Watch* w = d;
  if (w->vanished) w->vanished(c, name, w->user_data);
  host_seen = TRUE;
  release();
}

static void free_watch(gpointer d) {
  Watch* w = d;
  if (w->free_data) w->free_data(w->user_data);
  g_free(w);
}

guint g_bus_watch_name(GBusType type, const gchar* name, GBusNameWatcherFlags flags,
                       GBusNameAppearedCallback appeared, GBusNameVanishedCallback vanished,
                       gpointer user_data, GDestroyNotify free_data) {
  static guint (*real)(GBusType, const gchar*, GBusNameWatcherFlags, GBusNameAppearedCallback,
                       GBusNameVanishedCallback, gpointer, GDestroyNotify);
  if (!real) real = dlsym(RTLD_NEXT, "g_bus_watch_name");
  // Only the status library's watches are wrapped; the wrapper keeps the library's callbacks and
  // data so they still run, and free_watch hands the data to the library's destroy function.
  if (!from_status_library(__builtin_return_address(0)))
    return real(type, name, flags, appeared, vanished, user_data, free_data);
  Watch* w = g_new0(Watch, 1);
  w->appeared = appeared;
  w->vanished = vanished;
  w->user_data = user_data;
  w->free_data = free_data;
  return real(type, name, flags, on_appeared, on_vanished, w, free_watch);
}
