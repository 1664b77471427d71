/*
 * Serves the asset URI scheme for one web context. register_asset_protocol installs serve with a
 * heap AssetProtocol holding the scope and the app origin; the context's destroy callback frees
 * it. serve refuses any request whose view is not on the app origin or whose Origin header
 * differs. Otherwise it resolves the URL through the scope and checks that the target is a regular
 * file. It then answers with a stream of the file, a guessed MIME type and a CORS header naming
 * the app origin.
 */
#include "desktop/asset_protocol.h"

#include <libsoup/soup.h>

#include "desktop/page_events.h"

namespace quorin::desktop {
namespace {

struct AssetProtocol {
  // Borrowed, not owned: serve dereferences it on every request, so it must stay alive while the
  // scheme is registered.
  const AssetScope* scope;
  std::string app_origin;
};

void refuse(WebKitURISchemeRequest* request, int code, const std::string& message) {
  GError* error = g_error_new_literal(G_IO_ERROR, code, message.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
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
  const char* origin = headers != nullptr ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  // An absent Origin header is accepted, but a present one must equal the app origin exactly.
  if (origin != nullptr && protocol->app_origin != origin) {
    refuse(request, G_IO_ERROR_PERMISSION_DENIED, "Assets are only served to the application.");
    return;
  }

  auto path = protocol->scope->resolve(webkit_uri_scheme_request_get_uri(request));
  if (!path) {
    refuse(request, G_IO_ERROR_PERMISSION_DENIED, path.error());
    return;
  }
  GFile* file = g_file_new_for_path(path->c_str());
  GError* error = nullptr;
  // Only type and size are queried; the size becomes the response's content length.
  GFileInfo* info = g_file_query_info(file, G_FILE_ATTRIBUTE_STANDARD_TYPE "," G_FILE_ATTRIBUTE_STANDARD_SIZE,
                                      G_FILE_QUERY_INFO_NONE, nullptr, &error);
  // Directories, special files and unresolvable paths all get the same not-found error, with each
  // GLib object released first.
  if (info == nullptr || g_file_info_get_file_type(info) != G_FILE_TYPE_REGULAR) {
    if (error != nullptr) g_error_free(error);
    if (info != nullptr) g_object_unref(info);
    g_object_unref(file);
    refuse(request, G_IO_ERROR_NOT_FOUND, "The asset is not a file.");
    return;
  }
  const goffset size = g_file_info_get_size(info);
  g_object_unref(info);
  GFileInputStream* stream = g_file_read(file, nullptr, &error);
  g_object_unref(file);
  if (stream == nullptr) {
    // The message is copied before the GError that owns it is freed.
    const std::string message = error->message;
    g_error_free(error);
    refuse(request, G_IO_ERROR_FAILED, message);
    return;
  }

  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(G_INPUT_STREAM(stream), static_cast<gint64>(size));
  gchar* type = g_content_type_guess(path->c_str(), nullptr, 0, nullptr);
  gchar* mime = type != nullptr ? g_content_type_get_mime_type(type) : nullptr;
  // The type is guessed from the file name alone, with no content sniffed, and falls back to a
  // generic binary type.
  webkit_uri_scheme_response_set_content_type(response, mime != nullptr ? mime : "application/octet-stream");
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
  // The context takes ownership and deletes this through the destroy callback passed below.
  auto* protocol = new AssetProtocol{scope, app_origin};
  webkit_web_context_register_uri_scheme(
      context, "asset", serve, protocol, [](gpointer data) { delete static_cast<AssetProtocol*>(data); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Registering the scheme as secure and CORS-enabled lets the page fetch from it; serve's
  // Access-Control-Allow-Origin header names the one origin allowed.
  webkit_security_manager_register_uri_scheme_as_secure(security, "asset");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "asset");
}

}  // namespace quorin::desktop
