/*
 * Shows a notice through libnotify and sets the library up with the program's name the first time.
 * The service's capabilities are read on every show, and the two actions are added only when it
 * lists "actions". Each action holds its own heap copy of the callback, which libnotify frees
 * through drop_activation. If showing fails, the notification is released and its error returned.
 * On success it lives until the service sends "closed".
 */
#include "platform/gtk/notifications.h"

#include <libnotify/notify.h>

#include <cstring>
#include <memory>

namespace mir {
namespace {

using Activation = std::function<void()>;

bool service_takes_actions() {
  GList* caps = notify_get_server_caps();
  bool actions = false;
  for (GList* c = caps; c; c = c->next)
    if (std::strcmp(static_cast<const char*>(c->data), "actions") == 0) actions = true;
  g_list_free_full(caps, g_free);
  return actions;
}

// Runs that action's own copy of `on_activated`.
void on_action(NotifyNotification*, char*, gpointer data) { (*static_cast<Activation*>(data))(); }

void drop_activation(gpointer data) { delete static_cast<Activation*>(data); }

}  // namespace

Status LibnotifyNotifier::show(const Notice& notice, std::function<void()> on_activated) {
  if (!notify_is_initted() && !notify_init(app_name_.c_str()))
    return err("the notification library could not be set up");
  NotifyNotification* n = notify_notification_new(notice.title.c_str(), notice.body.c_str(),
                                                  icon_.empty() ? nullptr : icon_.c_str());
  notify_notification_set_hint_string(n, "desktop-entry", desktop_entry_.c_str());
  if (service_takes_actions()) {
    // A click on the body; services do not show its label, libnotify wants one.
    notify_notification_add_action(n, "default", app_name_.c_str(), on_action,
                                   new Activation(on_activated), drop_activation);
    if (!notice.button.empty())
      notify_notification_add_action(n, "open", notice.button.c_str(), on_action,
                                     new Activation(on_activated), drop_activation);
  }
  GError* error = nullptr;
  // The actions' callback copies are freed along with the notification.
  if (!notify_notification_show(n, &error)) {
    std::string text = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    g_object_unref(n);
    return err(std::move(text));
  }
  // The notice keeps its actions until the service closes it.
  g_signal_connect(n, "closed", G_CALLBACK(+[](NotifyNotification* self, gpointer) {
                     // Drops the reference from notify_notification_new, so the object lives
                     // exactly until closed.
                     g_object_unref(self);
                   }),
                   nullptr);
  return {};
}

}  // namespace mir
