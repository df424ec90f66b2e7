/*
 * Renders a customer data sheet from a fixed layout and shows it in a preview dialog. DataSheet
 * keeps one text per layout object, in the order of SheetLayout::Objects(), so an object's index
 * is also the slot of its text. Fill sets the texts from one customer row, and Paint draws every
 * object in layout order onto any paint device, scaled from report units by the device's
 * resolution. Print and WritePdf hand Paint a printer. ShowPreview either calls an installed hook
 * or runs DataSheetPreview, whose preview widget repaints through Paint and highlights the text
 * object that the last search found.
 */
#include "data_sheet.h"

#include "data_sheet_layout.h"
#include "display_formats.h"
#include "error_handler.h"
#include "errors.h"
#include "message_boxes.h"
#include "print_dialogs.h"
#include "text_basics.h"
#include "vendor_logo.h"

#include <QComboBox>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPaintDevice>
#include <QPainter>
#include <QPrintPreviewWidget>
#include <QScreen>
#include <QTextLayout>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// A function-local static, so there is one hook for the whole program; it stays empty until
// SetPreviewHook sets it.
DataSheet::PreviewHook& CurrentPreviewHook()
{
    static DataSheet::PreviewHook hook;
    return hook;
}

// Report units to device pixels.
struct Scale
{
    double x, y;

    // Device pixels per report unit on each axis. A coordinate of u units lands at u × logicalDpi
    // / UnitsPerInch pixels, so the same layout covers the same inches on a screen and on a
    // high-resolution printer.
    explicit Scale(const QPaintDevice& device)
        : x(device.logicalDpiX() / SheetLayout::UnitsPerInch),
          y(device.logicalDpiY() / SheetLayout::UnitsPerInch)
    {
    }
    QRectF operator()(const QRectF& r) const
    {
        return QRectF(r.x() * x, r.y() * y, r.width() * x, r.height() * y);
    }
};

QFont SheetFont(const SheetLayout::Font& font)
{
    QFont f(SheetLayout::FontFamily.toString());
    f.setPointSizeF(font.pointSize);
    f.setBold(font.bold);
    return f;
}

void DrawText(QPainter& painter, const Scale& scale, const SheetLayout::Object& object,
              const QString& text)
{
    if (text.isEmpty())
        return;
    QString shown = text;
    // CRLF is replaced first so it becomes one break rather than two, and lone LF and CR are
    // replaced after it. QTextLayout breaks lines at LineSeparator.
    shown.replace(u"\r\n"_s, QString(QChar::LineSeparator));
    shown.replace(u'\n', QChar::LineSeparator).replace(u'\r', QChar::LineSeparator);

    // Only WrapAndClip objects wrap and clip. Every other flow keeps each line whole and may draw
    // past its box.
    const bool clipped = object.flow == SheetLayout::Flow::WrapAndClip;
    const QRectF box = scale(object.box);
    const double insetX = SheetLayout::TextInsetX * scale.x;
    const double insetY = SheetLayout::TextInsetY * scale.y;

    QTextLayout layout(shown, SheetFont(object.font), painter.device());
    QTextOption option(Qt::AlignLeft | Qt::AlignTop);
    // A word longer than the box breaks inside rather than running out of it.
    option.setWrapMode(clipped ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    double y = insetY;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // The line width is the box less both side insets, clamped to zero for a box narrower than
        // its insets.
        line.setLineWidth(std::max(0.0, box.width() - 2 * insetX));
        line.setLeadingIncluded(true);
        // Positions are relative to the layout. The top inset is built into y, while the left
        // inset is added through origin below.
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout.endLayout();

    painter.save();
    painter.setPen(Qt::black);
    // IntersectClip keeps any clip the caller already set.
    if (clipped)
        painter.setClipRect(box, Qt::IntersectClip);
    const QPointF origin = box.topLeft() + QPointF(insetX, 0);
    for (int i = 0; i < layout.lineCount(); ++i) {
        const QTextLine line = layout.lineAt(i);
        // Lines that start below the box would be clipped away entirely;
        // leaving them out keeps them out of the page's text as well.
        if (clipped && line.y() >= box.height())
            break;
        line.draw(&painter, origin);
    }
    painter.restore();
}

void DrawDoubleLine(QPainter& painter, const Scale& scale, const SheetLayout::Object& object)
{
    const bool horizontal = object.kind == SheetLayout::Kind::HorizontalDoubleLine;
    const QRectF box = scale(object.box);
    // The stroke scales along the axis across the line: y for a horizontal line, x for a vertical
    // one.
    const double stroke = SheetLayout::DoubleLineStroke * (horizontal ? scale.y : scale.x);
    painter.save();
    painter.setPen(QPen(Qt::black, stroke, Qt::SolidLine, Qt::FlatCap));
    // Two strokes either side of the line's position with a stroke's gap between.
    for (const double offset : {-stroke, stroke}) {
        if (horizontal)
            painter.drawLine(QPointF(box.left(), box.top() + offset),
                             QPointF(box.right(), box.top() + offset));
        else
            painter.drawLine(QPointF(box.left() + offset, box.top()),
                             QPointF(box.left() + offset, box.bottom()));
    }
    painter.restore();
}

void DrawPicture(QPainter& painter, const Scale& scale, const SheetLayout::Object& object,
                 const QImage& image)
{
    const QRectF box = scale(object.box);
    painter.save();
    // The white fill covers the whole box. The image is scaled to fit while keeping its aspect
    // ratio and is anchored top-left, so a 200×100 image in a 100×100 box draws at 100×50 along
    // the top and the lower half stays white.
    painter.fillRect(box, Qt::white);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QSizeF size = QSizeF(image.size()).scaled(box.size(), Qt::KeepAspectRatio);
    painter.drawImage(QRectF(box.topLeft(), size), image);
    painter.restore();
}

} // namespace

DataSheet::DataSheet(QObject* parent) : QObject(parent), m_logo(VendorLogo())
{
    // Of finds the sheet by this object name.
    setObjectName(u"frxReport1"_s);
    // Adds one entry per layout object, not just for text objects, so m_texts[i] matches
    // Objects()[i]. Each entry starts from the layout's own text.
    for (const SheetLayout::Object& object : SheetLayout::Objects())
        m_texts.push_back(object.text.toString());
}

DataSheet& DataSheet::Of(QObject& owner)
{
    // Only direct children count. The first call creates the sheet as a child of owner, so later
    // calls get the same sheet with the texts last set, and destroying the owner deletes it.
    if (DataSheet* sheet = owner.findChild<DataSheet*>(u"frxReport1"_s, Qt::FindDirectChildrenOnly))
        return *sheet;
    return *new DataSheet(&owner);
}

std::size_t DataSheet::indexOfText(QStringView name) const
{
    const SheetLayout::Object* object = SheetLayout::Find(name);
    // Unknown names and non-text objects both throw instead of returning an index.
    if (!object || object->kind != SheetLayout::Kind::Text)
        throw TilloraError(u"Text object \"%1\" not found in the data sheet"_s.arg(name));
    // Relies on Find returning an element of Objects(): the pointer difference is the object's
    // index there and in m_texts.
    return std::size_t(object - SheetLayout::Objects().data());
}

QString DataSheet::text(QStringView name) const
{
    return m_texts[indexOfText(name)];
}

void DataSheet::setText(QStringView name, QString text)
{
    m_texts[indexOfText(name)] = std::move(text);
}

void DataSheet::Fill(const TCustomerTable& table, std::int32_t row)
{
    using F = CustomerField;
    // stored keeps a field as it is, trimmed strips surrounding whitespace, and date and phone
    // pass the field through the display formatters.
    const auto stored = [&](F field) { return table.text(field, row); };
    const auto trimmed = [&](F field) {
        const FieldText text = table.field(field, row);
        return Trim(text).toString();
    };
    const auto date = [&](F field) {
        const FieldText text = table.field(field, row);
        return FormatDate(text);
    };
    const auto phone = [&](F field) {
        const FieldText text = table.field(field, row);
        return FormatPhone(text);
    };

    // Each name must be a text object of the layout; otherwise setText throws, and the texts set
    // before it stay changed.
    setText(u"txtName", trimmed(F::LN) + u", "_s + trimmed(F::FN));
    setText(u"txtAddress", stored(F::AD));
    setText(u"txtLocality", stored(F::CY) + u", "_s + stored(F::ST) + u"  "_s + stored(F::ZP));
    setText(u"txtPhone1", phone(F::P1));
    setText(u"txtPhone2", phone(F::P2));
    setText(u"txtEmail", stored(F::EM));
    setText(u"txtBus", stored(F::BN));
    setText(u"txtProductMode", trimmed(F::PM));
    setText(u"txtID", QString::number(table.ID(row)));
    setText(u"txtBD", date(F::BD));
    setText(u"txtDD", date(F::DD));
    setText(u"txtAD", date(F::ANI));
    setText(u"txtPD", date(F::PD));
    setText(u"txtProductKey", stored(F::PK));
}

void DataSheet::Paint(QPainter& painter, QStringView highlighted) const
{
    const Scale scale(*painter.device());
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const std::span<const SheetLayout::Object> objects = SheetLayout::Objects();
    // Objects are drawn in layout order, so a later object paints over an earlier one.
    for (std::size_t i = 0; i < objects.size(); ++i) {
        const SheetLayout::Object& object = objects[i];
        switch (object.kind) {
        case SheetLayout::Kind::Text:
            // The highlight is filled before the text so that the text draws on top of it.
            if (object.name == highlighted)
                painter.fillRect(scale(object.box), QColor(255, 230, 90));
            DrawText(painter, scale, object, m_texts[i]);
            break;
        case SheetLayout::Kind::HorizontalDoubleLine:
        case SheetLayout::Kind::VerticalDoubleLine:
            DrawDoubleLine(painter, scale, object);
            break;
        case SheetLayout::Kind::Picture:
            DrawPicture(painter, scale, object, m_logo);
            break;
        }
    }
    painter.restore();
}

void DataSheet::Print(QPrinter& printer) const
{
    // With setFullPage(false) the painter's origin sits at the page margins, so layout coordinates
    // start inside them.
    printer.setPageLayout(SheetLayout::PageLayout());
    printer.setFullPage(false);
    // A document name already set by the caller is kept.
    if (printer.docName().isEmpty())
        printer.setDocName(u"Tillora Customer Data Sheet"_s);
    QPainter painter;
    // If begin fails, nothing has been drawn, and the failure becomes an exception.
    if (!painter.begin(&printer))
        throw TilloraError(u"The data sheet could not be sent to the printer"_s);
    Paint(painter);
    painter.end();
}

void DataSheet::WritePdf(const QString& path) const
{
    // A high-resolution PDF printer that writes to path; Print then sets its page layout.
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(path);
    Print(printer);
}

void DataSheet::ShowPreview(QWidget* parent)
{
    // An installed hook replaces the dialog entirely and receives this sheet.
    if (CurrentPreviewHook()) {
        CurrentPreviewHook()(*this);
        return;
    }
    DataSheetPreview preview(*this, parent);
    // exec blocks until the modal dialog closes.
    preview.exec();
}

void DataSheet::SetPreviewHook(PreviewHook hook)
{
    CurrentPreviewHook() = std::move(hook);
}

DataSheetPreview::DataSheetPreview(const DataSheet& sheet, QWidget* parent)
    : QDialog(parent), m_sheet(sheet), m_pagePrinter(QPrinter::HighResolution)
{
    setObjectName(u"DataSheetPreview"_s);
    setWindowTitle(u"Preview"_s);
    setModal(true);

    // The preview only needs the page; a PDF printer keeps the margins
    // exact whatever the default printer could do.
    m_pagePrinter.setOutputFormat(QPrinter::PdfFormat);
    m_pagePrinter.setPageLayout(SheetLayout::PageLayout());
    m_pagePrinter.setFullPage(false);

    auto* bar = new QToolBar(this);
    bar->setObjectName(u"PreviewToolBar"_s);
    bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);

    QAction* print = bar->addAction(QIcon::fromTheme(u"document-print"_s), u"Print"_s);
    connect(print, &QAction::triggered, this, [this] { Guarded(this, [this] { PrintSheet(); }); });

    bar->addSeparator();
    bar->addWidget(new QLabel(u" Zoom "_s, bar));
    m_zoom = new QComboBox(bar);
    m_zoom->setObjectName(u"ZoomBox"_s);
    // The item data encodes the zoom: 0 means page width, -1 means the whole page, and a positive
    // value is a zoom factor. ZoomChosen reads it back.
    m_zoom->addItem(u"Page width"_s, 0.0);
    m_zoom->addItem(u"Whole page"_s, -1.0);
    for (const int percent : {50, 75, 100, 150, 200})
        m_zoom->addItem(u"%1%"_s.arg(percent), percent / 100.0);
    bar->addWidget(m_zoom);
    connect(m_zoom, &QComboBox::activated, this, [this](int index) { ZoomChosen(index); });

    bar->addSeparator();
    m_findText = new QLineEdit(bar);
    m_findText->setObjectName(u"FindText"_s);
    m_findText->setPlaceholderText(u"Text to find"_s);
    m_findText->setMaximumWidth(160);
    bar->addWidget(m_findText);
    QAction* find = bar->addAction(QIcon::fromTheme(u"edit-find"_s), u"Find"_s);
    connect(find, &QAction::triggered, this, [this] { Guarded(this, [this] { FindClicked(); }); });
    connect(m_findText, &QLineEdit::returnPressed, this,
            [this] { Guarded(this, [this] { FindClicked(); }); });

    bar->addSeparator();
    QAction* exportPdf = bar->addAction(QIcon::fromTheme(u"document-export"_s), u"Export"_s);
    connect(exportPdf, &QAction::triggered, this, [this] { Guarded(this, [this] { ExportClicked(); }); });

    bar->addSeparator();
    QAction* close = bar->addAction(QIcon::fromTheme(u"window-close"_s), u"Close"_s);
    connect(close, &QAction::triggered, this, &QDialog::accept);

    // The widget previews the page of m_pagePrinter and emits paintRequested whenever it needs
    // that page drawn, including after updatePreview.
    m_view = new QPrintPreviewWidget(&m_pagePrinter, this);
    m_view->setObjectName(u"PreviewPage"_s);
    m_view->setViewMode(QPrintPreviewWidget::SinglePageView);
    m_view->setZoomMode(QPrintPreviewWidget::FitToWidth);
    connect(m_view, &QPrintPreviewWidget::paintRequested, this, [this](QPrinter* printer) {
        QPainter painter(printer);
        // foundObject gives an empty name when the last search found nothing.
        m_sheet.Paint(painter, foundObject());
    });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(bar);
    layout->addWidget(m_view, 1);

    // Large enough to read the page at its width, but not maximized.
    QSize size(820, 900);
    // Without a parent, the primary screen is used. On a smaller screen the 820×900 default
    // shrinks to 90% of the available area.
    if (const QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen())
        size = size.boundedTo(screen->availableSize() * 0.9);
    resize(size);
}

void DataSheetPreview::PrintSheet()
{
    // A fresh printer with the sheet's page layout, so the print dialog opens with that layout. A
    // cancelled dialog prints nothing.
    QPrinter printer(QPrinter::HighResolution);
    printer.setPageLayout(SheetLayout::PageLayout());
    if (!PrintDialogs::Exec(printer, this))
        return;
    m_sheet.Print(printer);
}

bool DataSheetPreview::FindNext(const QString& text)
{
    const std::span<const SheetLayout::Object> objects = SheetLayout::Objects();
    const int count = int(objects.size());
    int found = -1;
    if (!text.isEmpty()) {
        // The search wraps around, starting after the current match, so with m_found at -1 it
        // starts at object 0. With 10 objects and m_found at 7 it checks 8, 9, 0 and so on up to
        // 7, leaving the current match for last, so a sole match stays found. Only text objects
        // are compared, case-insensitively.
        for (int step = 1; step <= count && found < 0; ++step) {
            const int i = (m_found + step) % count;
            if (objects[std::size_t(i)].kind == SheetLayout::Kind::Text &&
                m_sheet.text(objects[std::size_t(i)].name).contains(text, Qt::CaseInsensitive))
                found = i;
        }
    }
    // Empty search text or no match clears the highlight. The preview is repainted in either case.
    m_found = found;
    m_view->updatePreview();
    return found >= 0;
}

QString DataSheetPreview::foundObject() const
{
    if (m_found < 0)
        return {};
    return SheetLayout::Objects()[std::size_t(m_found)].name.toString();
}

void DataSheetPreview::ExportPdf(const QString& path) const
{
    m_sheet.WritePdf(path);
}

void DataSheetPreview::FindClicked()
{
    if (!FindNext(m_findText->text()))
        MessageBoxes::Show(MessageBoxes::Kind::Information, u"Text not found"_s, this);
}

void DataSheetPreview::ExportClicked()
{
    const QString path = QFileDialog::getSaveFileName(this, u"Export"_s, u"Data Sheet.pdf"_s,
                                                      u"PDF files (*.pdf)"_s);
    // An empty path means the file dialog was cancelled.
    if (!path.isEmpty())
        ExportPdf(path);
}

void DataSheetPreview::ZoomChosen(int index)
{
    const double factor = m_zoom->itemData(index).toDouble();
    // 0 and -1 pick the fit modes; any other value is used as a zoom factor.
    if (factor == 0)
        m_view->setZoomMode(QPrintPreviewWidget::FitToWidth);
    else if (factor < 0)
        m_view->setZoomMode(QPrintPreviewWidget::FitInView);
    else
        m_view->setZoomFactor(factor);
}
