#include "asset_scheme/asset_protocol.h"

#include <libsoup/soup.h>

#include "asset_scheme/asset_stream.h"
#include "gtk_shell/page_events.h"

namespace quorin::desktop {
namespace {

struct AssetProtocol {
  std::shared_ptr<AssetTurns> turns;
  std::string app_origin;
};

void refuse(WebKitURISchemeRequest* request, int code, const std::string& message) {
  GError* error = g_error_new_literal(G_IO_ERROR, code, message.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

// A user message that nothing in the web process handles: it is answered (as unhandled) from the
// page's thread after everything sent to the page before it, response bodies included.
AssetConfirm confirm_through(WebKitWebView* view) {
  std::shared_ptr<GWeakRef> weak(new GWeakRef, [](GWeakRef* ref) {
    g_weak_ref_clear(ref);
    delete ref;
  });
  g_weak_ref_init(weak.get(), view);
  return [weak](std::function<void()> confirmed) {
    auto* view = static_cast<WebKitWebView*>(g_weak_ref_get(weak.get()));
    if (view == nullptr) {
      confirmed();
      return;
    }
    webkit_web_view_send_message_to_page(
        view, webkit_user_message_new("quorin:asset-confirm", nullptr), nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::function<void()>> confirmed(
              static_cast<std::function<void()>*>(data));
          WebKitUserMessage* reply =
              webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
          if (reply != nullptr) g_object_unref(reply);
          (*confirmed)();
        },
        new std::function<void()>(std::move(confirmed)));
    g_object_unref(view);
  };
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  const auto* protocol = static_cast<const AssetProtocol*>(data);

  // Only the application's page may load assets; a fetch from another origin says where from.
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  if (view == nullptr || origin_of(webkit_web_view_get_uri(view)) != protocol->app_origin) {
    refuse(request, G_IO_ERROR_PERMISSION_DENIED, "Assets are only served to the application.");
    return;
  }
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* origin =
      headers != nullptr ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  if (origin != nullptr && protocol->app_origin != origin) {
    refuse(request, G_IO_ERROR_PERMISSION_DENIED, "Assets are only served to the application.");
    return;
  }

  // The URL is checked against the scope, and its file opened, when its turn comes (the
  // response's first read); until then it holds nothing but its place in the queue.
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const auto path = asset_path_of_url(uri);
  if (!path) {
    refuse(request, G_IO_ERROR_PERMISSION_DENIED, path.error());
    return;
  }
  GInputStream* stream = asset_stream_new(protocol->turns, uri, confirm_through(view));
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, -1);
  gchar* type = g_content_type_guess(path->c_str(), nullptr, 0, nullptr);
  gchar* mime = type != nullptr ? g_content_type_get_mime_type(type) : nullptr;
  webkit_uri_scheme_response_set_content_type(response,
                                              mime != nullptr ? mime : "application/octet-stream");
  g_free(mime);
  g_free(type);
  SoupMessageHeaders* answer = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(answer, "Access-Control-Allow-Origin", protocol->app_origin.c_str());
  webkit_uri_scheme_response_set_http_headers(response, answer);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

}  // namespace

void register_asset_protocol(WebKitWebContext* context, const AssetScope* scope,
                             const std::string& app_origin) {
  auto* protocol = new AssetProtocol{make_asset_turns(scope, kMaxOpenAssetResponses), app_origin};
  webkit_web_context_register_uri_scheme(context, "asset", serve, protocol, [](gpointer data) {
    delete static_cast<AssetProtocol*>(data);
  });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "asset");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "asset");
}

}  // namespace quorin::desktop
