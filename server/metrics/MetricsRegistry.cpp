/*
 * Keeps numbers per combination of label values and writes them out as one text page. The registry
 * owns its families through pointers, so the references it hands out stay valid while more are
 * added. Counting takes the lock of one family; writing the page holds the registry's lock and
 * then each family's in turn. A function given to readWith runs under those locks, so it must not
 * call back into its own family or the registry.
 */
#include "MetricsRegistry.h"

#include <QMutexLocker>
#include <cmath>

MetricFamily::MetricFamily(Type type, QByteArray name, QByteArray help, QByteArrayList labelNames,
                           QList<double> bounds)
    : m_type(type), m_name(std::move(name)), m_help(std::move(help)),
      m_labelNames(std::move(labelNames)), m_bounds(std::move(bounds))
{
}

// Finds the series or creates it at zero, with one bucket per bound (none for counters and
// gauges). The reference points into m_series, so it may be used only while the caller holds
// m_lock.
MetricFamily::Series& MetricFamily::seriesOf(const QByteArrayList& labelValues)
{
    Q_ASSERT(labelValues.size() == m_labelNames.size());
    auto it = m_series.find(labelValues);
    if (it == m_series.end()) {
        it = m_series.insert(labelValues, Series{});
        it->buckets.assign(size_t(m_bounds.size()), 0);
    }
    return *it;
}

void MetricFamily::add(const QByteArrayList& labelValues, double amount)
{
    QMutexLocker lock(&m_lock);
    seriesOf(labelValues).value += amount;
}

void MetricFamily::set(const QByteArrayList& labelValues, double value)
{
    QMutexLocker lock(&m_lock);
    seriesOf(labelValues).value = value;
}

// Puts the value into the first bucket whose bound is not below it, which needs bounds in
// ascending order. With bounds 0.001, 0.0025 and 0.005, a value of 0.003 counts in the third
// bucket alone, and 0.0025 in the second. A value above the last bound shows only in the sum and
// the count.
void MetricFamily::observe(const QByteArrayList& labelValues, double value)
{
    QMutexLocker lock(&m_lock);
    Series& s = seriesOf(labelValues);
    s.value += value;
    ++s.count;
    for (qsizetype i = 0; i < m_bounds.size(); ++i)
        if (value <= m_bounds.at(i)) {
            ++s.buckets[size_t(i)];
            break;
        }
}

void MetricFamily::declare(const QByteArrayList& labelValues)
{
    QMutexLocker lock(&m_lock);
    seriesOf(labelValues);
}

void MetricFamily::readWith(std::function<double()> read)
{
    QMutexLocker lock(&m_lock);
    m_read = std::move(read);
}

// A read function wins over any stored series. A series not yet there gives 0 and is not created;
// a histogram gives its number of observations, not its sum.
double MetricFamily::value(const QByteArrayList& labelValues) const
{
    QMutexLocker lock(&m_lock);
    if (m_read) return m_read();
    const auto it = m_series.find(labelValues);
    if (it == m_series.end()) return 0;
    return m_type == Type::Histogram ? double(it->count) : it->value;
}

// Builds for example {outcome="refused"}, with extra, an already quoted pair such as le="0.5", at
// the end. Without labels and extra there are no braces at all.
QByteArray MetricFamily::labelsOf(const QByteArrayList& values, const QByteArray& extra) const
{
    QByteArrayList pairs;
    for (qsizetype i = 0; i < m_labelNames.size(); ++i)
        pairs << m_labelNames.at(i) + "=\"" + MetricsRegistry::escapeLabelValue(values.at(i)) + '"';
    if (!extra.isEmpty()) pairs << extra;
    return pairs.isEmpty() ? QByteArray() : '{' + pairs.join(',') + '}';
}

void MetricFamily::writeTo(QByteArray& page) const
{
    // Indexed by Type, so the order must follow the enum.
    static const char* const TypeNames[] = {"counter", "gauge", "histogram"};
    page += "# HELP " + m_name + ' ' + MetricsRegistry::escapeHelp(m_help) + '\n';
    page += "# TYPE " + m_name + ' ' + TypeNames[int(m_type)] + '\n';
    QMutexLocker lock(&m_lock);
    if (m_read) {
        page += m_name + ' ' + MetricsRegistry::formatValue(m_read()) + '\n';
        return;
    }
    // A copy, so the zero series added below for the page does not end up in m_series.
    auto series = m_series;
    // A family without labels always has its one series, even at zero.
    if (series.isEmpty() && m_labelNames.isEmpty())
        series.insert({}, Series{0, std::vector<quint64>(size_t(m_bounds.size()), 0), 0});
    for (auto it = series.cbegin(); it != series.cend(); ++it) {
        const Series& s = it.value();
        if (m_type != Type::Histogram) {
            page +=
                m_name + labelsOf(it.key()) + ' ' + MetricsRegistry::formatValue(s.value) + '\n';
            continue;
        }
        // The format wants each bucket to include the smaller ones: stored buckets 2, 0, 1 with a
        // count of 4 are written as 2, 2, 3, and +Inf as 4.
        quint64 cumulative = 0;
        for (qsizetype i = 0; i < m_bounds.size(); ++i) {
            cumulative += s.buckets[size_t(i)];
            page +=
                m_name + "_bucket" +
                labelsOf(it.key(), "le=\"" + MetricsRegistry::formatValue(m_bounds.at(i)) + '"') +
                ' ' + QByteArray::number(cumulative) + '\n';
        }
        page += m_name + "_bucket" + labelsOf(it.key(), "le=\"+Inf\"") + ' ' +
                QByteArray::number(s.count) + '\n';
        page += m_name + "_sum" + labelsOf(it.key()) + ' ' + MetricsRegistry::formatValue(s.value) +
                '\n';
        page += m_name + "_count" + labelsOf(it.key()) + ' ' + QByteArray::number(s.count) + '\n';
    }
}

MetricFamily& MetricsRegistry::add(std::unique_ptr<MetricFamily> family)
{
    QMutexLocker lock(&m_lock);
    m_families.push_back(std::move(family));
    return *m_families.back();
}

MetricFamily& MetricsRegistry::counter(const QByteArray& name, const QByteArray& help,
                                       const QByteArrayList& labelNames)
{
    return add(std::make_unique<MetricFamily>(MetricFamily::Type::Counter, name, help, labelNames));
}

MetricFamily& MetricsRegistry::gauge(const QByteArray& name, const QByteArray& help,
                                     const QByteArrayList& labelNames)
{
    return add(std::make_unique<MetricFamily>(MetricFamily::Type::Gauge, name, help, labelNames));
}

MetricFamily& MetricsRegistry::histogram(const QByteArray& name, const QByteArray& help,
                                         const QList<double>& bounds,
                                         const QByteArrayList& labelNames)
{
    return add(std::make_unique<MetricFamily>(MetricFamily::Type::Histogram, name, help, labelNames,
                                              bounds));
}

QByteArray MetricsRegistry::page() const
{
    QByteArray page;
    QMutexLocker lock(&m_lock);
    for (const auto& family : m_families)
        family->writeTo(page);
    return page;
}

QByteArray MetricsRegistry::escapeLabelValue(const QByteArray& value)
{
    QByteArray out;
    out.reserve(value.size());
    for (const char c : value) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

QByteArray MetricsRegistry::escapeHelp(const QByteArray& help)
{
    QByteArray out = help;
    // Backslashes first: the other way round, the backslash of a fresh \n would be doubled as
    // well.
    return out.replace("\\", "\\\\").replace("\n", "\\n");
}

QByteArray MetricsRegistry::formatValue(double value)
{
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
    // Whole numbers (the counters) without an exponent, the rest in full.
    if (value == std::floor(value) && std::fabs(value) < 1e15)
        return QByteArray::number(qint64(value));
    // Twelve significant digits: 0.0025 stays 0.0025, and 1e15, past the limit above, becomes
    // 1e+15.
    return QByteArray::number(value, 'g', 12);
}
