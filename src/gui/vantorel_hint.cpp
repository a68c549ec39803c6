/*
 * Shows which ports to enter on the other side, in one label rewritten whole at each call with the
 * texts as typed, trimmed but not checked.
 */
#include "gui/vantorel_hint.hpp"

#include <QLabel>
#include <QVBoxLayout>

#include "bridge/bridge_config.hpp"

namespace talo {

VantorelHint::VantorelHint(QWidget* parent)
    : QGroupBox(QStringLiteral("Vantorel UDP 填写"), parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 10, 12, 10);
    text_ = new QLabel(this);
    text_->setObjectName(QStringLiteral("hint"));
    text_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    layout->addWidget(text_);
}

void VantorelHint::show_ports(const QString& bind_port_text, const QString& peer_port_text) {
    const QString peer = peer_port_text.trimmed();
    const QString bind = bind_port_text.trimmed();
    // The ports cross over: bind 5001 and peer 5002 show as local 5002 and remote 5001. Passing
    // both to one arg call keeps a typed %2 from being replaced in turn.
    text_->setText(QStringLiteral("IP 地址：127.0.0.1    本地端口：%1    对方端口：%2")
                       .arg(peer.isEmpty() ? QString::number(DEFAULT_UDP_PEER_PORT) : peer,
                            bind.isEmpty() ? QString::number(DEFAULT_UDP_BIND_PORT) : bind));
}

}  // namespace talo
