/*
 * Opens libmosquitto at run time and fills the table of function pointers that the link calls
 * through. The open comes first, then the lookups in one chain, then the handle is given back.
 * After a false result the table may be filled in part or not at all, so linkOpen gives up before
 * it uses it.
 */
#include "mosquitto_api.h"

#include "loaded_symbol.h"

namespace {

constexpr char MOSQUITTO_LIBRARY[] = "libmosquitto.so.1";

}  // namespace

bool mosquittoLoad(MosquittoApi& a, Error& error) {
    // Kept loaded: its threads and TLS state must not outlive its code.
    void* l = dlopen(MOSQUITTO_LIBRARY, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    // RTLD_NOW binds the library's own symbols during the open, so one that cannot be resolved
    // fails here and not in a later call.
    if (l == nullptr)
        return failWith(error, "libmosquitto is not installed (%s): install libmosquitto1.\n",
                        dlerror());
    // The chain stops at the first name that is not found, so no later lookup can replace its
    // dlerror() text.
    const bool found =
        loadedSymbol(l, "mosquitto_lib_init", a.lib_init) &&
        loadedSymbol(l, "mosquitto_lib_cleanup", a.lib_cleanup) &&
        loadedSymbol(l, "mosquitto_new", a.create) &&
        loadedSymbol(l, "mosquitto_destroy", a.destroy) &&
        loadedSymbol(l, "mosquitto_strerror", a.strerror) &&
        loadedSymbol(l, "mosquitto_reason_string", a.reason_string) &&
        loadedSymbol(l, "mosquitto_connack_string", a.connack_string) &&
        loadedSymbol(l, "mosquitto_int_option", a.int_option) &&
        loadedSymbol(l, "mosquitto_tls_set", a.tls_set) &&
        loadedSymbol(l, "mosquitto_will_set", a.will_set) &&
        loadedSymbol(l, "mosquitto_username_pw_set", a.username_pw_set) &&
        loadedSymbol(l, "mosquitto_connect_callback_set", a.connect_callback_set) &&
        loadedSymbol(l, "mosquitto_disconnect_callback_set", a.disconnect_callback_set) &&
        loadedSymbol(l, "mosquitto_message_callback_set", a.message_callback_set) &&
        loadedSymbol(l, "mosquitto_publish_v5_callback_set", a.publish_v5_callback_set) &&
        loadedSymbol(l, "mosquitto_log_callback_set", a.log_callback_set) &&
        loadedSymbol(l, "mosquitto_connect_async", a.connect_async) &&
        loadedSymbol(l, "mosquitto_reconnect_async", a.reconnect_async) &&
        loadedSymbol(l, "mosquitto_socket", a.socket) &&
        loadedSymbol(l, "mosquitto_want_write", a.want_write) &&
        loadedSymbol(l, "mosquitto_loop_read", a.loop_read) &&
        loadedSymbol(l, "mosquitto_loop_write", a.loop_write) &&
        loadedSymbol(l, "mosquitto_loop_misc", a.loop_misc) &&
        loadedSymbol(l, "mosquitto_disconnect", a.disconnect) &&
        loadedSymbol(l, "mosquitto_publish", a.publish) &&
        loadedSymbol(l, "mosquitto_subscribe", a.subscribe);
    if (!found)
        failWith(error, "%s lacks a call of libmosquitto 2: %s.\n", MOSQUITTO_LIBRARY, dlerror());
    // RTLD_NODELETE keeps the code mapped, so the pointers stay valid after this. It follows the
    // dlerror() above, whose text another dl call may replace.
    dlclose(l);
    return found;
}
