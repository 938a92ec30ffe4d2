#include "mosquitto_api.h"

#include <dlfcn.h>

namespace {

constexpr char MOSQUITTO_LIBRARY[] = "libmosquitto.so.1";

template <typename F>
bool find(void* library, const char* name, F& function) {
    function = reinterpret_cast<F>(dlsym(library, name));
    return function != nullptr;
}

}  // namespace

bool mosquittoLoad(MosquittoApi& a, Error& error) {
    // Kept loaded: its threads and TLS state must not outlive its code.
    void* l = dlopen(MOSQUITTO_LIBRARY, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (l == nullptr)
        return failWith(error, "libmosquitto is not installed (%s): install libmosquitto1.\n",
                        dlerror());
    const bool found =
        find(l, "mosquitto_lib_init", a.lib_init) &&
        find(l, "mosquitto_lib_cleanup", a.lib_cleanup) && find(l, "mosquitto_new", a.create) &&
        find(l, "mosquitto_destroy", a.destroy) && find(l, "mosquitto_strerror", a.strerror) &&
        find(l, "mosquitto_reason_string", a.reason_string) &&
        find(l, "mosquitto_connack_string", a.connack_string) &&
        find(l, "mosquitto_int_option", a.int_option) && find(l, "mosquitto_tls_set", a.tls_set) &&
        find(l, "mosquitto_will_set", a.will_set) &&
        find(l, "mosquitto_username_pw_set", a.username_pw_set) &&
        find(l, "mosquitto_connect_callback_set", a.connect_callback_set) &&
        find(l, "mosquitto_disconnect_callback_set", a.disconnect_callback_set) &&
        find(l, "mosquitto_message_callback_set", a.message_callback_set) &&
        find(l, "mosquitto_publish_v5_callback_set", a.publish_v5_callback_set) &&
        find(l, "mosquitto_log_callback_set", a.log_callback_set) &&
        find(l, "mosquitto_connect_async", a.connect_async) &&
        find(l, "mosquitto_reconnect_async", a.reconnect_async) &&
        find(l, "mosquitto_socket", a.socket) && find(l, "mosquitto_want_write", a.want_write) &&
        find(l, "mosquitto_loop_read", a.loop_read) &&
        find(l, "mosquitto_loop_write", a.loop_write) &&
        find(l, "mosquitto_loop_misc", a.loop_misc) &&
        find(l, "mosquitto_disconnect", a.disconnect) && find(l, "mosquitto_publish", a.publish) &&
        find(l, "mosquitto_subscribe", a.subscribe);
    if (!found)
        failWith(error, "%s lacks a call of libmosquitto 2: %s.\n", MOSQUITTO_LIBRARY, dlerror());
    dlclose(l);
    return found;
}
