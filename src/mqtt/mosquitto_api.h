// libmosquitto's calls, each through a pointer, loaded when a program first
// needs a broker: a run that sends through its own LED never maps the
// library, nor the TLS libraries that it brings, and starts as fast as it
// did without a broker at all.
#ifndef IRBEAM_MOSQUITTO_API_H
#define IRBEAM_MOSQUITTO_API_H

#include <mosquitto.h>

#include "error.h"

struct MosquittoApi {
    decltype(&::mosquitto_lib_init) lib_init;
    decltype(&::mosquitto_lib_cleanup) lib_cleanup;
    decltype(&::mosquitto_new) create;
    decltype(&::mosquitto_destroy) destroy;
    decltype(&::mosquitto_strerror) strerror;
    decltype(&::mosquitto_reason_string) reason_string;
    decltype(&::mosquitto_connack_string) connack_string;
    decltype(&::mosquitto_int_option) int_option;
    decltype(&::mosquitto_tls_set) tls_set;
    decltype(&::mosquitto_will_set) will_set;
    decltype(&::mosquitto_username_pw_set) username_pw_set;
    decltype(&::mosquitto_connect_callback_set) connect_callback_set;
    decltype(&::mosquitto_disconnect_callback_set) disconnect_callback_set;
    decltype(&::mosquitto_message_callback_set) message_callback_set;
    decltype(&::mosquitto_publish_v5_callback_set) publish_v5_callback_set;
    decltype(&::mosquitto_log_callback_set) log_callback_set;
    decltype(&::mosquitto_connect_async) connect_async;
    decltype(&::mosquitto_reconnect_async) reconnect_async;
    decltype(&::mosquitto_socket) socket;
    decltype(&::mosquitto_want_write) want_write;
    decltype(&::mosquitto_loop_read) loop_read;
    decltype(&::mosquitto_loop_write) loop_write;
    decltype(&::mosquitto_loop_misc) loop_misc;
    decltype(&::mosquitto_disconnect) disconnect;
    decltype(&::mosquitto_publish) publish;
    decltype(&::mosquitto_subscribe) subscribe;
};

// Loads the library (it stays loaded); false with the reason.
bool mosquittoLoad(MosquittoApi& api, Error& error);

#endif
