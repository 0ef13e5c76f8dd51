/* Asks GIO's proxy resolver, as any GIO program would, which proxy each URL
 * given as an argument goes through; prints one line per URL with the
 * answers separated by spaces. */
#include <gio/gio.h>
#include <stdio.h>

int main(int argc, char** argv) {
    GProxyResolver* resolver = g_proxy_resolver_get_default();
    printf("resolver=%s\n", G_OBJECT_TYPE_NAME(resolver));
    for (int i = 1; i < argc; ++i) {
        GError* error = NULL;
        gchar** proxies = g_proxy_resolver_lookup(resolver, argv[i], NULL, &error);
        if (!proxies) {
            printf("%s error %s\n", argv[i], error->message);
            g_error_free(error);
            continue;
        }
        printf("%s", argv[i]);
        for (gchar** p = proxies; *p; ++p) printf(" %s", *p);
        printf("\n");
        g_strfreev(proxies);
    }
    return 0;
}
