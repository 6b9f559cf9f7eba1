// A minimal HTTP/1.1 client over a plain TCP socket: one GET or POST, the
// first block of the answer handed back as text, one connection kept open
// between requests. Diagnostics go to standard output, not to the log.
//
// Not thread-safe: the kept connection is shared by every object of the
// process without a lock, so one request at a time per process.
#ifndef HTTPREQUEST_H
#define HTTPREQUEST_H

#include <memory>
#include <string>

class HttpRequest
{
public:
    // Size of the answer buffer; the caller's response buffer must hold this many bytes.
    static constexpr int BUFSIZE = 41000;
    // Longest URL accepted, in characters.
    static constexpr int URLSIZE = 1024;
    static constexpr int INVALID_SOCKET = -1;
    // How long a request may wait, in total, to be sent and to see the first
    // bytes of the answer. The server is not otherwise bounded.
    static constexpr int ANSWER_WAIT_MS = 5000;
    // How long the health check waits for a socket to become ready.
    static constexpr int CHECK_WAIT_SEC = 3;
    static constexpr int CHECK_WAIT_USEC = 500;

    HttpRequest();
    ~HttpRequest();

    // The adapters' diagnostic: fetches the page of the setting
    // "http_diag_url" and then "127.0.0.1" into one BUFSIZE buffer and prints
    // each answer, or the address followed by " HttpGet請求失敗!".
    static void Diagnose();

    // 1 when an answer came back and was copied, as a terminated text, into
    // strResponse; 0 otherwise (strResponse is then left alone).
    int HttpGet(const std::string &strUrl, char *strResponse);
    int HttpPost(const std::string &strUrl, const std::string &strData, char *strResponse);
    // strData may be null (no body).
    int HttpRequestExec(const std::string &strMethod, const std::string &strUrl, const std::string *strData,
                        char *strResponse);

    // The request text, head and body, exactly as it goes on the wire.
    static std::string HttpHeadCreate(const std::string &strMethod, const std::string &strUrl,
                                      const std::string *strData);
    // Sends the request and returns the first block of the answer (a cleared
    // BUFSIZE buffer, so always terminated), or null after closing the socket.
    static std::unique_ptr<char[]> HttpDataTransmit(const std::string &strHttpHead, int iSockFd);

    // URL pieces. The host part keeps ":port" when the URL has one.
    static std::string GetHostAddrFromUrl(const std::string &strUrl);
    static std::string GetParamFromUrl(const std::string &strUrl);
    // 80 without a port; -1 when the port does not fit a TCP port.
    static int GetPortFromUrl(const std::string &strUrl);
    // The dotted IPv4 address to connect to; empty when there is none.
    static std::string GetIPFromUrl(const std::string &strUrl);
    // True when the address is used as written (three dots, digits only),
    // false when it is looked up by name. No lookup happens here.
    static bool IsLiteralAddress(const std::string &strAddr);

    // >0 when the socket is writable with nothing to read and no pending
    // error; 0 on time-out; -1 when the wait fails; -2 otherwise.
    static int SocketFdCheck(int iSockFd);

    // One diagnostic line on standard output: "file function line<TAB>text".
    static void DebugOut(const char *file, const char *func, int line, const char *fmt, ...)
        __attribute__((format(printf, 4, 5)));

    // The kept connection, INVALID_SOCKET when there is none.
    static int m_iSocketFd;

private:
    static void CloseKeptSocket();
    static int ExecOnSocket(const std::string &strHead, char *strResponse);

    // The host part of the URL the kept connection was opened for.
    static std::string m_strSocketHost;
};

#endif
