/*
 * Serves the freedesktop notification interface on the session bus from the test process. The
 * constructor parses kNotificationsXml, registers one object at the standard path and asks for the
 * well-known name. `owned` turns true once the bus grants the name, which is reported through the
 * main context, so a test waits for it before anything notifies. The destructor gives back the
 * name, the object, the parsed interface and the bus.
 */
#pragma once
// A notification service on the test's session bus that records what it is
// shown (tests run under dbus-run-session).
#include <gio/gio.h>

#include <string>
#include <utility>
#include <vector>

namespace qmtest {

// GDBus checks incoming calls against these signatures; Notify's eight inputs match the format
// read in the handler.
inline constexpr const char* kNotificationsXml = R"(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
  </interface>
</node>)";

struct NotificationService {
  // (summary, body) of each Notify call, in arrival order.
  std::vector<std::pair<std::string, std::string>> shown;
  guint owner = 0;
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kNotificationsXml, nullptr);
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  guint registration = 0;
  bool owned = false;

  NotificationService() {
    // One static vtable for every instance; the instance arrives as user data.
    static const GDBusInterfaceVTable vtable = {
        +[](GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* params,
            GDBusMethodInvocation* inv, gpointer self) {
          auto* s = static_cast<NotificationService*>(self);
          if (std::string(method) == "Notify") {
            const char *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
            guint32 replaces = 0;
            // The &s strings are borrowed from params and copied into std::string by emplace_back.
            // nullptr skips the actions, hints and timeout.
            g_variant_get(params, "(&su&s&s&s@as@a{sv}i)", &app, &replaces, &icon, &summary, &body, nullptr, nullptr,
                          nullptr);
            s->shown.emplace_back(summary, body);
            // Every notification gets the id 1.
            g_dbus_method_invocation_return_value(inv, g_variant_new("(u)", 1u));
          } else if (std::string(method) == "GetCapabilities") {
            const char* caps[] = {"body", nullptr};
            g_dbus_method_invocation_return_value(inv, g_variant_new("(^as)", caps));
          } else if (std::string(method) == "GetServerInformation") {
            g_dbus_method_invocation_return_value(inv, g_variant_new("(ssss)", "fake", "test", "1", "1.2"));
          } else {
            // CloseNotification, and any other method, gets an empty reply.
            g_dbus_method_invocation_return_value(inv, nullptr);
          }
        },
        nullptr, nullptr, {}};
    // interfaces[0] is the only interface the XML declares.
    registration = g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", node->interfaces[0],
                                                     &vtable, this, nullptr, nullptr);
    // No name-lost handler: should the name go elsewhere, `owned` stays true.
    owner = g_bus_own_name_on_connection(
        bus, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
        +[](GDBusConnection*, const char*, gpointer self) { static_cast<NotificationService*>(self)->owned = true; },
        nullptr, this, nullptr);
  }
  ~NotificationService() {
    g_bus_unown_name(owner);
    g_dbus_connection_unregister_object(bus, registration);
    g_dbus_node_info_unref(node);
    g_object_unref(bus);
  }
};

}  // namespace qmtest
