// A stand-in for the desktop's notification service, for tests: owns
// org.freedesktop.Notifications on the session bus it is given and appends one line per
// Notify call to RECORD_FILE ("app=...;summary=...;body=...;hints=..."). The file is created
// (empty) once the name is owned, so a test can wait for it.
//
//   fake_notification_server RECORD_FILE
#include <gio/gio.h>

#include <cstdio>
#include <string>

namespace {

// GLib checks incoming calls against this description before OnCall runs, so the argument types
// here must match the format string used there.
const char* kInterface = R"(<node>
  <interface name='org.freedesktop.Notifications'>
    <method name='Notify'>
      <arg type='s' direction='in'/><arg type='u' direction='in'/><arg type='s' direction='in'/>
      <arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='as' direction='in'/>
      <arg type='a{sv}' direction='in'/><arg type='i' direction='in'/><arg type='u' direction='out'/>
    </method>
    <method name='GetCapabilities'><arg type='as' direction='out'/></method>
    <method name='GetServerInformation'>
      <arg type='s' direction='out'/><arg type='s' direction='out'/>
      <arg type='s' direction='out'/><arg type='s' direction='out'/>
    </method>
    <method name='CloseNotification'><arg type='u' direction='in'/></method>
  </interface>
</node>)";

std::string g_record;
// Notification ids start at 1, as 0 is not a valid id in the protocol.
guint32 g_next = 1;

// It lives in main's frame, which outlasts the loop and therefore the callbacks that receive its
// address.
struct Context {
    GDBusNodeInfo* info;
    GMainLoop* loop;
};

void OnCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
            GDBusMethodInvocation* invocation, gpointer) {
    const std::string name = method;
    if (name == "Notify") {
        const gchar *app, *icon, *summary, *body;
        guint32 replaces;
        const gchar** actions;
        GVariant* hints;
        gint32 timeout;
        g_variant_get(params, "(&su&s&s&s^a&s@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, &hints, &timeout);
        gchar* hintText = g_variant_print(hints, FALSE);
        if (FILE* f = std::fopen(g_record.c_str(), "a")) {
            std::fprintf(f, "app=%s;summary=%s;body=%s;hints=%s\n", app, summary, body, hintText);
            std::fclose(f);
        }
        g_free(hintText);
        g_free(actions);
        g_variant_unref(hints);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", g_next++));
    } else if (name == "GetCapabilities") {
        const gchar* caps[] = {"body", "sound", nullptr};
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
    } else if (name == "GetServerInformation") {
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "fake", "brimble-tests", "1", "1.2"));
    } else {
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }
}

const GDBusInterfaceVTable kVTable = {OnCall, nullptr, nullptr, {}};

void OnBus(GDBusConnection* connection, const gchar*, gpointer data) {
    auto* context = static_cast<Context*>(data);
    g_dbus_connection_register_object(connection, "/org/freedesktop/Notifications", context->info->interfaces[0], &kVTable,
                                      nullptr, nullptr, nullptr);
}

void OnName(GDBusConnection*, const gchar*, gpointer) {
    // Append mode creates the file without emptying an existing one.
    if (FILE* f = std::fopen(g_record.c_str(), "a")) std::fclose(f);
}

// This also runs when no bus can be reached or the name is already taken, so the program ends
// instead of hanging.
void OnLost(GDBusConnection*, const gchar*, gpointer data) { g_main_loop_quit(static_cast<Context*>(data)->loop); }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fake_notification_server RECORD_FILE\n");
        return 2;
    }
    g_record = argv[1];
    Context context{g_dbus_node_info_new_for_xml(kInterface, nullptr), g_main_loop_new(nullptr, FALSE)};
    g_bus_own_name(G_BUS_TYPE_SESSION, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE, OnBus, OnName, OnLost,
                   &context, nullptr);
    g_main_loop_run(context.loop);  // until the bus goes away (the test stops it)
    return 1;
}
