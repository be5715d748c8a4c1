/* Sample firmware for an ATmega128 ignition unit, used by the demo and the tests.
 * Blinks an LED on PB0 at 1 Hz from Timer1 and answers every byte received on USART0
 * (9600 baud) with the firmware's name. Built by build_blink_m128.sh. */
#include <avr/interrupt.h>
#include <avr/io.h>
#include <avr/pgmspace.h>

#define F_CPU_HZ 16000000UL
#define BAUD 9600UL

static const char name[] PROGMEM = "Tarnwick sample firmware blink_m128 1.0\r\n";

ISR(TIMER1_COMPA_vect) { PORTB ^= _BV(PB0); }

static void send(char c) {
    while (!(UCSR0A & _BV(UDRE0))) {
    }
    UDR0 = (unsigned char)c;
}

int main(void) {
    DDRB |= _BV(PB0);

    /* Timer1 in CTC mode, prescaler 256: 16 MHz / 256 / 31250 = 2 Hz toggles = 1 Hz blink. */
    OCR1A = 31249;
    TCCR1B = _BV(WGM12) | _BV(CS12);
    TIMSK |= _BV(OCIE1A);

    UBRR0H = (unsigned char)((F_CPU_HZ / (16 * BAUD) - 1) >> 8);
    UBRR0L = (unsigned char)(F_CPU_HZ / (16 * BAUD) - 1);
    UCSR0B = _BV(RXEN0) | _BV(TXEN0);
    UCSR0C = _BV(UCSZ01) | _BV(UCSZ00);

    sei();
    for (;;) {
        if (UCSR0A & _BV(RXC0)) {
            (void)UDR0;
            for (const char* p = name; pgm_read_byte(p) != '\0'; ++p) {
                send((char)pgm_read_byte(p));
            }
        }
    }
}
