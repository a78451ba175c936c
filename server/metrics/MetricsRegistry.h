#pragma once
// A small registry of metrics written in the Prometheus text format
// (version 0.0.4): counters, gauges and histograms, each a family of
// series told apart by label values. Every call is thread-safe: the event
// thread counts, the HTTP listener's threads read.

#include <QByteArray>
#include <QByteArrayList>
#include <QList>
#include <QMap>
#include <QMutex>
#include <functional>
#include <memory>
#include <vector>

class MetricFamily {
public:
    enum class Type { Counter, Gauge, Histogram };

    MetricFamily(Type type, QByteArray name, QByteArray help, QByteArrayList labelNames,
                 QList<double> bounds = {});

    // labelValues: one per label name, in their order.
    void add(const QByteArrayList& labelValues, double amount = 1);
    void set(const QByteArrayList& labelValues, double value);
    void observe(const QByteArrayList& labelValues, double value); // histograms
    // A series that is written (as 0) before anything has counted in it,
    // so that a rate over it is defined from the start.
    void declare(const QByteArrayList& labelValues);
    // A gauge read when the page is written.
    void readWith(std::function<double()> read);
    double value(const QByteArrayList& labelValues) const;

    void writeTo(QByteArray& page) const;

private:
    struct Series {
        double value = 0;             // counter, gauge; a histogram's sum
        std::vector<quint64> buckets; // histogram: per bound, not cumulative
        quint64 count = 0;
    };
    Series& seriesOf(const QByteArrayList& labelValues); // under m_lock
    QByteArray labelsOf(const QByteArrayList& values, const QByteArray& extra = {}) const;

    const Type m_type;
    const QByteArray m_name;
    const QByteArray m_help;
    const QByteArrayList m_labelNames;
    const QList<double> m_bounds;
    std::function<double()> m_read;
    mutable QMutex m_lock;
    QMap<QByteArrayList, Series> m_series;
};

class MetricsRegistry {
public:
    // The family lives as long as the registry; names are the caller's to
    // keep unique.
    MetricFamily& counter(const QByteArray& name, const QByteArray& help,
                          const QByteArrayList& labelNames = {});
    MetricFamily& gauge(const QByteArray& name, const QByteArray& help,
                        const QByteArrayList& labelNames = {});
    MetricFamily& histogram(const QByteArray& name, const QByteArray& help,
                            const QList<double>& bounds, const QByteArrayList& labelNames = {});

    QByteArray page() const;

    // Label values and help text as the format wants them quoted.
    static QByteArray escapeLabelValue(const QByteArray& value);
    static QByteArray escapeHelp(const QByteArray& help);
    static QByteArray formatValue(double value);

private:
    MetricFamily& add(std::unique_ptr<MetricFamily> family);
    mutable QMutex m_lock;
    std::vector<std::unique_ptr<MetricFamily>> m_families;
};
