#pragma once
// A page handler's answer to the web listener.

#include <QByteArray>
#include <QList>
#include <QPair>

struct HttpResponse {
    int status = 200;
    QByteArray contentType = "text/plain; charset=utf-8";
    QByteArray body;                              // not sent for HEAD
    QList<QPair<QByteArray, QByteArray>> headers; // extra headers
};
