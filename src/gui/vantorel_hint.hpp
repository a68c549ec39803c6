#pragma once

#include <QGroupBox>
#include <QString>

class QLabel;

namespace talo {

// The group "Vantorel UDP 填写": what to type into Vantorel's UDP settings for the bridge's
// ports. Vantorel's own port is the bridge's peer port, and the other way round.
class VantorelHint : public QGroupBox {
    Q_OBJECT

public:
    explicit VantorelHint(QWidget* parent = nullptr);

    // The ports as typed into the form; an empty one shows its default.
    void show_ports(const QString& bind_port_text, const QString& peer_port_text);

private:
    QLabel* text_ = nullptr;
};

}  // namespace talo
