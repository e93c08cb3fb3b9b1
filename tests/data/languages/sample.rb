require "json"

module Billing
  class Invoice
    attr_reader :lines

    def initialize(lines)
      @lines = lines
    end

    def total
      lines.sum(&:amount)
    end

    def self.load(path)
      new(JSON.parse(File.read(path)))
    end
  end
end

puts Billing::Invoice.load("x.json").total
