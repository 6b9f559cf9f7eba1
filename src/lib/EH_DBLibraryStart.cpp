// What the hub database's client library costs at start-up.
//
// libpq loads the directory-service client, which loads GnuTLS, and GnuTLS
// initialises itself from a constructor when the program starts: about
// 0.7 MB resident in a daemon that never opens a GnuTLS session. Its only
// user here, the directory-service client, calls gnutls_global_init itself
// before its first TLS session, so the implicit start can be skipped. This
// is the hook GnuTLS documents for that (its GNUTLS_SKIP_GLOBAL_INIT macro);
// the programs export it (see src/lib/CMakeLists.txt) so that GnuTLS's
// constructor finds it.
extern "C" int _gnutls_global_init_skip(void);
extern "C" int _gnutls_global_init_skip(void)
{
    return 1;
}
